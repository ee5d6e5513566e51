file(REMOVE_RECURSE
  "CMakeFiles/test_parallel_gzip.dir/test_parallel_gzip.cpp.o"
  "CMakeFiles/test_parallel_gzip.dir/test_parallel_gzip.cpp.o.d"
  "test_parallel_gzip"
  "test_parallel_gzip.pdb"
  "test_parallel_gzip[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/test_parallel_gzip.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
