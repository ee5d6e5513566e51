file(REMOVE_RECURSE
  "CMakeFiles/test_cli.dir/test_cli.cpp.o"
  "CMakeFiles/test_cli.dir/test_cli.cpp.o.d"
  "test_cli"
  "test_cli.pdb"
  "test_cli[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/test_cli.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
