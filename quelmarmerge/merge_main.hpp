#pragma once

namespace quelmar {

// The whole quelmarmerge program; returns its exit status.
int quelmarmerge_main(int argc, char** argv);

}  // namespace quelmar
