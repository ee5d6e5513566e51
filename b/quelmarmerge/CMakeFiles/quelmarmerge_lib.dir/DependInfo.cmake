
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/tmp/trial/quelmarmerge/combined_output.cpp" "quelmarmerge/CMakeFiles/quelmarmerge_lib.dir/combined_output.cpp.o" "gcc" "quelmarmerge/CMakeFiles/quelmarmerge_lib.dir/combined_output.cpp.o.d"
  "/tmp/trial/quelmarmerge/decisions.cpp" "quelmarmerge/CMakeFiles/quelmarmerge_lib.dir/decisions.cpp.o" "gcc" "quelmarmerge/CMakeFiles/quelmarmerge_lib.dir/decisions.cpp.o.d"
  "/tmp/trial/quelmarmerge/haplotype_counts.cpp" "quelmarmerge/CMakeFiles/quelmarmerge_lib.dir/haplotype_counts.cpp.o" "gcc" "quelmarmerge/CMakeFiles/quelmarmerge_lib.dir/haplotype_counts.cpp.o.d"
  "/tmp/trial/quelmarmerge/merge_main.cpp" "quelmarmerge/CMakeFiles/quelmarmerge_lib.dir/merge_main.cpp.o" "gcc" "quelmarmerge/CMakeFiles/quelmarmerge_lib.dir/merge_main.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/tmp/trial/b/core/CMakeFiles/quelmar_core.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
