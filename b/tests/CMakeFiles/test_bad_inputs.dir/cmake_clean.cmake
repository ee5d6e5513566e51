file(REMOVE_RECURSE
  "CMakeFiles/test_bad_inputs.dir/test_bad_inputs.cpp.o"
  "CMakeFiles/test_bad_inputs.dir/test_bad_inputs.cpp.o.d"
  "test_bad_inputs"
  "test_bad_inputs.pdb"
  "test_bad_inputs[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/test_bad_inputs.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
