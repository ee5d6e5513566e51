// Diagnostics shared by both programs.
//
// Standard output belongs to the tools' results (and to the historical messages that scripts
// already parse), so everything new goes to standard error as "program: file:line: message".
// Readers never exit: they throw, and each program's main maps the failure to its exit status
// in one place.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Whether a warning ends the run as an error (--strict), for pipelines that must stop on bad
// input; set by each program from its command line before any input is read.
void set_warnings_are_errors(bool on);
bool warnings_are_errors();

// Where the three messages that scripts read on standard output go ("SNPs N out of range",
// "Error redondant subjects ID", the allocation failure): standard output, unless an output
// named - takes it for itself, which each program says before any input is read; standard
// error then, so that standard output carries that output alone.
void set_standard_output_taken(bool taken);
std::FILE* historical_messages();

// A warning raised as an error under --strict: exit status 2, like any bad input.
class StrictError : public InputError {
public:
    using InputError::InputError;
};

// One warning line on standard error; line 0 leaves the line number out. Under --strict, throws
// StrictError with the same text instead. Held instead while a HeldWarnings of the thread lives.
void warn(std::string_view file, long line, std::string_view message);

// Keeps the warnings of work done on another thread, for the main thread to print them where a
// run on one thread would have: the order of standard error does not depend on the threads.
class HeldWarnings {
public:
    HeldWarnings();
    ~HeldWarnings();
    HeldWarnings(const HeldWarnings&) = delete;
    HeldWarnings& operator=(const HeldWarnings&) = delete;
    std::string take() { return std::move(text_); }

private:
    std::string text_;
    std::string* outer_;
};

// One kind of problem in one input, reported once with its count and first occurrence, so that
// a million bad lines give one line on standard error, not a million. Under --strict the first
// occurrence ends the run at once.
class WarningTally {
public:
    // The message for `count` occurrences, the first described by `first`.
    using Describe = std::string (*)(long count, const std::string& first);
    // `at_end_only`: a problem that only the whole file can confirm, never raised early.
    WarningTally(std::string file, Describe describe, bool at_end_only = false)
        : file_(std::move(file)), describe_(describe), at_end_only_(at_end_only) {}

    // `detail()` describes the occurrence at `line`; it is called for the first one only.
    template <class Detail>
    void note(long line, Detail&& detail) {
        if (count_++ != 0) return;
        first_line_ = line;
        first_ = detail();
        if (warnings_are_errors() && !at_end_only_) report();
    }
    long count() const { return count_; }
    long first_line() const { return first_line_; }
    // The warning, if anything was noted.
    void report() const {
        if (count_ > 0) warn(file_, first_line_, describe_(count_, first_));
    }

private:
    std::string file_;
    Describe describe_;
    bool at_end_only_;
    long count_ = 0;
    long first_line_ = 0;
    std::string first_;
};

// The warnings of one file's tallies in the order given, which scripts that read standard
// error and the reports' lists of warnings have always seen; null entries are left out.
void report_in_order(std::initializer_list<const WarningTally*> tallies);

// "1 line" or "3 lines": `singular` and `plural` after the count.
std::string counted(long n, std::string_view singular, std::string_view plural);

// The warnings given so far in this run, as "file:line: message", for the reports that list
// them; cleared with forget_warnings().
const std::vector<std::string>& warnings_given();
void forget_warnings();

// A fatal error line on standard error ("program: text").
void report_error(std::string_view text);

// errno as text, for messages.
std::string system_reason(int err);

}  // namespace quelmar
