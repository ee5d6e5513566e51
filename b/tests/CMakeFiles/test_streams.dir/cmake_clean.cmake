file(REMOVE_RECURSE
  "CMakeFiles/test_streams.dir/test_streams.cpp.o"
  "CMakeFiles/test_streams.dir/test_streams.cpp.o.d"
  "test_streams"
  "test_streams.pdb"
  "test_streams[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/test_streams.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
