// What both programs do around their own work: the process set-up before any file is opened,
// and the one mapping from failures to exit statuses.
#pragma once

namespace quelmar {

// Runs `body` as the program `name`: names diagnostics after it, gives closed standard
// descriptors a harmless stand-in, turns a FileError (a bad input, an output that cannot be
// written) into its message and exit status 2 and running out of memory into the historical message
// and exit status 1, and checks that standard output took everything written to it. Returns the
// exit status.
int run_program(const char* name, int argc, char** argv, int (*body)(int argc, char** argv));

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no file the run
// opens later takes one of their numbers (a table written on descriptor 2 would receive the
// warnings). It is opened the wrong way round (reading for 1 and 2, writing for 0), so that
// what the run sends to a stream that was closed still fails as it would have.
void occupy_closed_standard_descriptors();

}  // namespace quelmar
