#pragma once

namespace quelmar {

// The whole quelmarstat program; returns its exit status.
int quelmarstat_main(int argc, char** argv);

}  // namespace quelmar
