// Safe writing of an output file.
//
// A run that fails half-way must not leave a half-written file under the name the user gave,
// nor destroy the file an earlier run left there. A regular-file target is therefore written
// to a temporary file in the same directory and renamed over the target only once everything
// is written and synced. A target that exists and is not a regular file (a pipe, /dev/stdout,
// a terminal) cannot be replaced and is written directly, and so is "-", standard output.
// Output goes through one large buffer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quelmar {

class OutputFile {
public:
    static constexpr std::size_t kFlushAt = 1 << 20;
    static constexpr std::string_view kStandardOutput = "-";

    // Opens the target for writing; throws InputError naming it with the system's reason.
    explicit OutputFile(const std::string& path);
    // Without commit(), the temporary file is removed and the target is left untouched.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Text appended here is written out as the buffer fills and at commit().
    std::string& buffer() { return buf_; }
    void maybe_flush() {
        if (buf_.size() >= kFlushAt) flush();
    }
    // Writes what is left, syncs, closes and puts the file in place. Throws InputError.
    void commit();

private:
    void flush();
    void discard() noexcept;

    std::string target_;   // the name the user gave
    std::string final_;    // where the file lands (a symlink's target is kept as a link)
    std::string temp_;     // empty when writing directly
    int fd_ = -1;
    std::size_t written_ = 0;  // bytes written so far
    unsigned mode_ = 0;
    bool to_stdout_ = false;
    std::string buf_;
};

// Throws InputError when `output` names the same file (device and inode) as one of `inputs`,
// so that no run can overwrite what it reads.
void refuse_output_over_input(const std::string& output, const std::vector<std::string>& inputs);

}  // namespace quelmar
