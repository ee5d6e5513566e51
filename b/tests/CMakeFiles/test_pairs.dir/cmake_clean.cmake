file(REMOVE_RECURSE
  "CMakeFiles/test_pairs.dir/test_pairs.cpp.o"
  "CMakeFiles/test_pairs.dir/test_pairs.cpp.o.d"
  "test_pairs"
  "test_pairs.pdb"
  "test_pairs[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/test_pairs.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
