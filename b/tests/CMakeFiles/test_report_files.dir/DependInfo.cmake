
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/tmp/trial/tests/test_report_files.cpp" "tests/CMakeFiles/test_report_files.dir/test_report_files.cpp.o" "gcc" "tests/CMakeFiles/test_report_files.dir/test_report_files.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/tmp/trial/b/tests/CMakeFiles/quelmar_test_util.dir/DependInfo.cmake"
  "/tmp/trial/b/quelmarstat/CMakeFiles/quelmarstat_lib.dir/DependInfo.cmake"
  "/tmp/trial/b/quelmarmerge/CMakeFiles/quelmarmerge_lib.dir/DependInfo.cmake"
  "/tmp/trial/b/core/CMakeFiles/quelmar_core.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
