file(REMOVE_RECURSE
  "CMakeFiles/quelmarstat_lib.dir/html_plots.cpp.o"
  "CMakeFiles/quelmarstat_lib.dir/html_plots.cpp.o.d"
  "CMakeFiles/quelmarstat_lib.dir/html_report.cpp.o"
  "CMakeFiles/quelmarstat_lib.dir/html_report.cpp.o.d"
  "CMakeFiles/quelmarstat_lib.dir/json_report.cpp.o"
  "CMakeFiles/quelmarstat_lib.dir/json_report.cpp.o.d"
  "CMakeFiles/quelmarstat_lib.dir/per_individual.cpp.o"
  "CMakeFiles/quelmarstat_lib.dir/per_individual.cpp.o.d"
  "CMakeFiles/quelmarstat_lib.dir/per_snp.cpp.o"
  "CMakeFiles/quelmarstat_lib.dir/per_snp.cpp.o.d"
  "CMakeFiles/quelmarstat_lib.dir/report.cpp.o"
  "CMakeFiles/quelmarstat_lib.dir/report.cpp.o.d"
  "CMakeFiles/quelmarstat_lib.dir/stat_main.cpp.o"
  "CMakeFiles/quelmarstat_lib.dir/stat_main.cpp.o.d"
  "libquelmarstat_lib.a"
  "libquelmarstat_lib.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/quelmarstat_lib.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
