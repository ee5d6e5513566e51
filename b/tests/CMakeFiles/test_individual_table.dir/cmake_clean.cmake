file(REMOVE_RECURSE
  "CMakeFiles/test_individual_table.dir/test_individual_table.cpp.o"
  "CMakeFiles/test_individual_table.dir/test_individual_table.cpp.o.d"
  "test_individual_table"
  "test_individual_table.pdb"
  "test_individual_table[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/test_individual_table.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
