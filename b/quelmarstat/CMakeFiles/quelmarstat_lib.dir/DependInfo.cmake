
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/tmp/trial/quelmarstat/html_plots.cpp" "quelmarstat/CMakeFiles/quelmarstat_lib.dir/html_plots.cpp.o" "gcc" "quelmarstat/CMakeFiles/quelmarstat_lib.dir/html_plots.cpp.o.d"
  "/tmp/trial/quelmarstat/html_report.cpp" "quelmarstat/CMakeFiles/quelmarstat_lib.dir/html_report.cpp.o" "gcc" "quelmarstat/CMakeFiles/quelmarstat_lib.dir/html_report.cpp.o.d"
  "/tmp/trial/quelmarstat/json_report.cpp" "quelmarstat/CMakeFiles/quelmarstat_lib.dir/json_report.cpp.o" "gcc" "quelmarstat/CMakeFiles/quelmarstat_lib.dir/json_report.cpp.o.d"
  "/tmp/trial/quelmarstat/per_individual.cpp" "quelmarstat/CMakeFiles/quelmarstat_lib.dir/per_individual.cpp.o" "gcc" "quelmarstat/CMakeFiles/quelmarstat_lib.dir/per_individual.cpp.o.d"
  "/tmp/trial/quelmarstat/per_snp.cpp" "quelmarstat/CMakeFiles/quelmarstat_lib.dir/per_snp.cpp.o" "gcc" "quelmarstat/CMakeFiles/quelmarstat_lib.dir/per_snp.cpp.o.d"
  "/tmp/trial/quelmarstat/report.cpp" "quelmarstat/CMakeFiles/quelmarstat_lib.dir/report.cpp.o" "gcc" "quelmarstat/CMakeFiles/quelmarstat_lib.dir/report.cpp.o.d"
  "/tmp/trial/quelmarstat/stat_main.cpp" "quelmarstat/CMakeFiles/quelmarstat_lib.dir/stat_main.cpp.o" "gcc" "quelmarstat/CMakeFiles/quelmarstat_lib.dir/stat_main.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/tmp/trial/b/core/CMakeFiles/quelmar_core.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
