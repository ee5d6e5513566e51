/*
 * Hands the command line to quelmarmerge_main and returns its exit status.
 */
#include "merge_main.hpp"

int main(int argc, char** argv) { return quelmar::quelmarmerge_main(argc, argv); }
