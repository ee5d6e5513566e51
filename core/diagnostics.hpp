// Diagnostics shared by both programs.
//
// Standard output belongs to the tools' results (and to the historical messages that scripts
// already parse), so everything new goes to standard error as "program: file:line: message".
// Readers never exit: they throw, and each program's main maps the failure to its exit status
// in one place.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quelmar {

// Exit statuses of both programs.
inline constexpr int kExitOk = 0;
inline constexpr int kExitAlloc = 1;
inline constexpr int kExitInput = 2;

// A failure of the run named after a file: what() is "file: reason" or "file:line: reason",
// ready to follow the program name. Exit status 2.
class FileError : public std::runtime_error {
public:
    FileError(std::string_view file, std::string_view reason);
    FileError(std::string_view file, long line, std::string_view reason);
};

// A bad or unreadable input.
class InputError : public FileError {
public:
    using FileError::FileError;
};

// An output that could not be written or may not be written.
class OutputError : public FileError {
public:
    using FileError::FileError;
};

// The name that prefixes every diagnostic; set once by each program's main.
void set_program_name(std::string_view name);
const std::string& program_name();

// One warning line on standard error; line 0 leaves the line number out.
void warn(std::string_view file, long line, std::string_view message);

// A fatal error line on standard error ("program: text").
void report_error(std::string_view text);

// errno as text, for messages.
std::string system_reason(int err);

}  // namespace quelmar
