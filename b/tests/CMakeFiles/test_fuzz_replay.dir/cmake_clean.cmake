file(REMOVE_RECURSE
  "CMakeFiles/test_fuzz_replay.dir/__/fuzz/targets.cpp.o"
  "CMakeFiles/test_fuzz_replay.dir/__/fuzz/targets.cpp.o.d"
  "CMakeFiles/test_fuzz_replay.dir/test_fuzz_replay.cpp.o"
  "CMakeFiles/test_fuzz_replay.dir/test_fuzz_replay.cpp.o.d"
  "test_fuzz_replay"
  "test_fuzz_replay.pdb"
  "test_fuzz_replay[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/test_fuzz_replay.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
