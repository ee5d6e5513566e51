file(REMOVE_RECURSE
  "CMakeFiles/test_warnings.dir/test_warnings.cpp.o"
  "CMakeFiles/test_warnings.dir/test_warnings.cpp.o.d"
  "test_warnings"
  "test_warnings.pdb"
  "test_warnings[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/test_warnings.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
