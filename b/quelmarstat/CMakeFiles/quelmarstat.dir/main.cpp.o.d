quelmarstat/CMakeFiles/quelmarstat.dir/main.cpp.o: \
 /tmp/trial/quelmarstat/main.cpp /usr/include/stdc-predef.h \
 /tmp/trial/quelmarstat/stat_main.hpp
