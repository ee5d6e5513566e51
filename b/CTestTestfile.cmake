# CMake generated Testfile for 
# Source directory: /tmp/trial
# Build directory: /tmp/trial/b
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
add_test([=[completion]=] "/usr/bin/bash" "/tmp/trial/packaging/test-completion" "/tmp/trial/completion")
set_tests_properties([=[completion]=] PROPERTIES  ENVIRONMENT_MODIFICATION "PATH=path_list_prepend:/tmp/trial/b/quelmarstat;PATH=path_list_prepend:/tmp/trial/b/quelmarmerge" _BACKTRACE_TRIPLES "/tmp/trial/CMakeLists.txt;112;add_test;/tmp/trial/CMakeLists.txt;0;")
subdirs("core")
subdirs("quelmarstat")
subdirs("quelmarmerge")
subdirs("bench")
subdirs("tests")
