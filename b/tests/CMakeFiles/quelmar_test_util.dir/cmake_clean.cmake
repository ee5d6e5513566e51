file(REMOVE_RECURSE
  "CMakeFiles/quelmar_test_util.dir/test_util.cpp.o"
  "CMakeFiles/quelmar_test_util.dir/test_util.cpp.o.d"
  "libquelmar_test_util.a"
  "libquelmar_test_util.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/quelmar_test_util.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
