// Options both programs take before their file arguments.
#pragma once

#include <optional>
#include <string>

namespace quelmar {

// For -h/--help (usage then help on standard output), --version, and any other argument that
// starts with "--" (unknown: usage on standard error and an error line), returns the exit
// status the program ends with; for anything else, nothing. Program-specific options are to
// be matched before, and "--" itself.
std::optional<int> standard_option(const std::string& arg, const char* usage, const char* help);

}  // namespace quelmar
