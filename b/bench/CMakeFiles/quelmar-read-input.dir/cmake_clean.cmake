file(REMOVE_RECURSE
  "CMakeFiles/quelmar-read-input.dir/read_input.cpp.o"
  "CMakeFiles/quelmar-read-input.dir/read_input.cpp.o.d"
  "quelmar-read-input"
  "quelmar-read-input.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/quelmar-read-input.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
