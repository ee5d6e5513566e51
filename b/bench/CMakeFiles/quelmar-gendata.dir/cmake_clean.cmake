file(REMOVE_RECURSE
  "CMakeFiles/quelmar-gendata.dir/gendata.cpp.o"
  "CMakeFiles/quelmar-gendata.dir/gendata.cpp.o.d"
  "quelmar-gendata"
  "quelmar-gendata.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/quelmar-gendata.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
