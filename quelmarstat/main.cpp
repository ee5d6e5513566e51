/*
 * Passes the arguments to quelmarstat_main and returns its exit status.
 */
#include "stat_main.hpp"

int main(int argc, char** argv) { return quelmar::quelmarstat_main(argc, argv); }
