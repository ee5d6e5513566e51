file(REMOVE_RECURSE
  "CMakeFiles/test_readers.dir/test_readers.cpp.o"
  "CMakeFiles/test_readers.dir/test_readers.cpp.o.d"
  "test_readers"
  "test_readers.pdb"
  "test_readers[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/test_readers.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
