#include "command_line.hpp"

#include "diagnostics.hpp"

#include <cstdio>

namespace quelmar {

std::optional<int> standard_option(const std::string& arg, const char* usage, const char* help) {
    if (arg == "-h" || arg == "--help") {
        std::fputs(usage, stdout);
        std::fputs(help, stdout);
        return kExitOk;
    }
    if (arg == "--version") {
        std::printf("%s %s\n", program_name().c_str(), QUELMAR_VERSION);
        return kExitOk;
    }
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
        std::fputs(usage, stderr);
        report_error("unknown option '" + arg + "'");
        return kExitInput;
    }
    return std::nullopt;
}

}  // namespace quelmar
