file(REMOVE_RECURSE
  "CMakeFiles/quelmarmerge.dir/main.cpp.o"
  "CMakeFiles/quelmarmerge.dir/main.cpp.o.d"
  "quelmarmerge"
  "quelmarmerge.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/quelmarmerge.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
