file(REMOVE_RECURSE
  "CMakeFiles/test_output_safety.dir/test_output_safety.cpp.o"
  "CMakeFiles/test_output_safety.dir/test_output_safety.cpp.o.d"
  "test_output_safety"
  "test_output_safety.pdb"
  "test_output_safety[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/test_output_safety.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
