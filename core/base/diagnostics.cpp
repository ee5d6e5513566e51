/*
 * Builds and routes the programs' messages. Errors and warnings share one "file:line: reason"
 * form, made by located(). A warning takes one of three ways, tested in this order: thrown as
 * StrictError, appended to the text of the thread's innermost HeldWarnings, or recorded in
 * g_warnings and written to standard error. The settings and the record are process-wide; the
 * holder pointer is per thread.
 */
#include "diagnostics.hpp"

#include <cstdio>
#include <cstring>

namespace quelmar {

namespace {
std::string& name_storage() {
    static std::string name = "quelmar";
    return name;
}

std::string located(std::string_view file, long line, std::string_view reason) {
    std::string s(file);
    if (line > 0) {
        s += ':';
        s += std::to_string(line);
    }
    s += ": ";
    s += reason;
    return s;
}
}  // namespace

FileError::FileError(std::string_view file, std::string_view reason)
    : std::runtime_error(located(file, 0, reason)) {}

FileError::FileError(std::string_view file, long line, std::string_view reason)
    : std::runtime_error(located(file, line, reason)) {}

void set_program_name(std::string_view name) { name_storage() = name; }

const std::string& program_name() { return name_storage(); }

namespace {
bool g_warnings_are_errors = false;
bool g_standard_output_taken = false;
std::vector<std::string> g_warnings;
thread_local std::string* t_held = nullptr;
}  // namespace

const std::vector<std::string>& warnings_given() { return g_warnings; }
void forget_warnings() { g_warnings.clear(); }

// Holders nest: each remembers the one it replaces and its destructor puts that back, so they must
// end in reverse order, on the thread that made them.
HeldWarnings::HeldWarnings() : outer_(t_held) { t_held = &text_; }
HeldWarnings::~HeldWarnings() { t_held = outer_; }

void set_warnings_are_errors(bool on) { g_warnings_are_errors = on; }
void set_standard_output_taken(bool taken) { g_standard_output_taken = taken; }
std::FILE* historical_messages() { return g_standard_output_taken ? stderr : stdout; }
bool warnings_are_errors() { return g_warnings_are_errors; }

void report_in_order(std::initializer_list<const WarningTally*> tallies) {
    for (const WarningTally* t : tallies)
        if (t != nullptr) t->report();
}

std::string counted(long n, std::string_view singular, std::string_view plural) {
    return std::to_string(n) + " " + std::string(n == 1 ? singular : plural);
}

void warn(std::string_view file, long line, std::string_view message) {
    if (g_warnings_are_errors) throw StrictError(file, line, message);
    const std::string s = program_name() + ": " + located(file, line, message) + "\n";
    // Held text already carries the program name and the newline, and does not enter g_warnings.
    if (t_held != nullptr) {
        *t_held += s;
        return;
    }
    g_warnings.push_back(located(file, line, message));
    std::fwrite(s.data(), 1, s.size(), stderr);
}

void report_error(std::string_view text) {
    // No allocation: this also reports running out of memory. One write keeps the line whole.
    char line[4096];
    const std::string& name = program_name();
    const int n = std::snprintf(line, sizeof line, "%s: %.*s\n", name.c_str(),
                                static_cast<int>(text.size()), text.data());
    // snprintf returns the length the full line needs, so 4096 or more means it was cut; the
    // pieces are then written separately.
    if (n > 0 && static_cast<std::size_t>(n) < sizeof line) {
        std::fwrite(line, 1, static_cast<std::size_t>(n), stderr);
        return;
    }
    std::fputs(name.c_str(), stderr);
    std::fputs(": ", stderr);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
}

std::string system_reason(int err) { return std::strerror(err); }

}  // namespace quelmar
