file(REMOVE_RECURSE
  "CMakeFiles/test_report_files.dir/test_report_files.cpp.o"
  "CMakeFiles/test_report_files.dir/test_report_files.cpp.o.d"
  "test_report_files"
  "test_report_files.pdb"
  "test_report_files[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/test_report_files.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
