file(REMOVE_RECURSE
  "CMakeFiles/quelmarmerge_lib.dir/combined_output.cpp.o"
  "CMakeFiles/quelmarmerge_lib.dir/combined_output.cpp.o.d"
  "CMakeFiles/quelmarmerge_lib.dir/decisions.cpp.o"
  "CMakeFiles/quelmarmerge_lib.dir/decisions.cpp.o.d"
  "CMakeFiles/quelmarmerge_lib.dir/haplotype_counts.cpp.o"
  "CMakeFiles/quelmarmerge_lib.dir/haplotype_counts.cpp.o.d"
  "CMakeFiles/quelmarmerge_lib.dir/merge_main.cpp.o"
  "CMakeFiles/quelmarmerge_lib.dir/merge_main.cpp.o.d"
  "libquelmarmerge_lib.a"
  "libquelmarmerge_lib.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/quelmarmerge_lib.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
