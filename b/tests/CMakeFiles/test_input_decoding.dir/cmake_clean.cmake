file(REMOVE_RECURSE
  "CMakeFiles/test_input_decoding.dir/test_input_decoding.cpp.o"
  "CMakeFiles/test_input_decoding.dir/test_input_decoding.cpp.o.d"
  "test_input_decoding"
  "test_input_decoding.pdb"
  "test_input_decoding[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/test_input_decoding.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
