quelmarmerge/CMakeFiles/quelmarmerge.dir/main.cpp.o: \
 /tmp/trial/quelmarmerge/main.cpp /usr/include/stdc-predef.h \
 /tmp/trial/quelmarmerge/merge_main.hpp
