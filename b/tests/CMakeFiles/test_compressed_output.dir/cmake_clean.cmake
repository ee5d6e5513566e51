file(REMOVE_RECURSE
  "CMakeFiles/test_compressed_output.dir/test_compressed_output.cpp.o"
  "CMakeFiles/test_compressed_output.dir/test_compressed_output.cpp.o.d"
  "test_compressed_output"
  "test_compressed_output.pdb"
  "test_compressed_output[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/test_compressed_output.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
