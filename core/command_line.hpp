// The command line of both programs, parsed by getopt_long as every standard tool's is: options
// anywhere among the operands, "--name=value" and "-cVALUE", "--" ends the options. Long names
// must be given whole (an abbreviation that getopt_long would accept is refused): a script that
// says --verb today must not change meaning when a --verbatim appears.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quelmar {

struct OptionSpec {
    const char* long_name;  // without "--"
    char short_name;        // 0: none
    bool takes_value;
    const char* missing_value;  // the error when the value is absent (or empty, if not allowed)
    bool empty_value_allowed = false;
};

struct ParsedOption {
    std::size_t spec;  // index into the specs
    std::string value;
};

struct CommandLine {
    std::vector<ParsedOption> options;  // in command-line order, each spec at most once
    std::vector<std::string> operands;

    const ParsedOption* find(std::size_t spec) const;
};

// Parses argv after the program name. Without any argument, prints `usage` on standard output
// (exit status 0, as the first version did). -h/--help prints `usage` then `help` on standard
// output,
// --version the version; a misuse (an unknown option, one given twice, a missing value) prints
// `usage` on standard error and an error line. In those cases the exit status is returned in
// `status` and nothing else; otherwise the parsed command line. A spec named "threads" is applied
// here (apply_thread_option), so the thread count is set when this returns.
std::optional<CommandLine> parse_command_line(int argc, char** argv,
                                              const std::vector<OptionSpec>& specs,
                                              const char* usage, const char* help, int& status);

// Sets the thread count from a --threads/-@ option, or to default_thread_count() without one.
// A value that is not a whole number from 1 to kMaxThreads is a misuse: `usage` and an error on
// standard error, and the exit status is returned.
std::optional<int> apply_thread_option(const ParsedOption* threads, const char* usage);

// A misuse found after parsing: `usage` on standard error and an error line; returns the exit
// status for it.
int usage_error(const char* usage, const std::string& message);

// Operands past the `read` ones are ignored, as they always were, with one warning naming them
// (`last` is the name of the last operand read, as the usage text calls it).
void warn_of_ignored_operands(const std::vector<std::string>& operands, std::size_t read,
                              const char* last);

}  // namespace quelmar
