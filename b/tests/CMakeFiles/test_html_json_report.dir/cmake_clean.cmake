file(REMOVE_RECURSE
  "CMakeFiles/test_html_json_report.dir/test_html_json_report.cpp.o"
  "CMakeFiles/test_html_json_report.dir/test_html_json_report.cpp.o.d"
  "test_html_json_report"
  "test_html_json_report.pdb"
  "test_html_json_report[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/test_html_json_report.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
