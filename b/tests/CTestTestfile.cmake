# CMake generated Testfile for 
# Source directory: /tmp/trial/tests
# Build directory: /tmp/trial/b/tests
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/tmp/trial/b/tests/test_individual_table[1]_include.cmake")
include("/tmp/trial/b/tests/test_readers[1]_include.cmake")
include("/tmp/trial/b/tests/test_text[1]_include.cmake")
include("/tmp/trial/b/tests/test_kernels[1]_include.cmake")
include("/tmp/trial/b/tests/test_report[1]_include.cmake")
include("/tmp/trial/b/tests/test_pairs[1]_include.cmake")
include("/tmp/trial/b/tests/test_output[1]_include.cmake")
include("/tmp/trial/b/tests/test_cli[1]_include.cmake")
include("/tmp/trial/b/tests/test_fuzz_replay[1]_include.cmake")
include("/tmp/trial/b/tests/test_bad_inputs[1]_include.cmake")
include("/tmp/trial/b/tests/test_faults[1]_include.cmake")
include("/tmp/trial/b/tests/test_output_safety[1]_include.cmake")
include("/tmp/trial/b/tests/test_report_files[1]_include.cmake")
include("/tmp/trial/b/tests/test_warnings[1]_include.cmake")
include("/tmp/trial/b/tests/test_html_json_report[1]_include.cmake")
include("/tmp/trial/b/tests/test_input_decoding[1]_include.cmake")
include("/tmp/trial/b/tests/test_compressed_output[1]_include.cmake")
include("/tmp/trial/b/tests/test_threads[1]_include.cmake")
include("/tmp/trial/b/tests/test_streams[1]_include.cmake")
include("/tmp/trial/b/tests/test_parallel_gzip[1]_include.cmake")
