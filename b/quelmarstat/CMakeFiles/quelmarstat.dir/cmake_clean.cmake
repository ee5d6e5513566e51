file(REMOVE_RECURSE
  "CMakeFiles/quelmarstat.dir/main.cpp.o"
  "CMakeFiles/quelmarstat.dir/main.cpp.o.d"
  "quelmarstat"
  "quelmarstat.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/quelmarstat.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
