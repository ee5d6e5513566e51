// Temporary output files that no signal may leave behind.
//
// While a temporary file exists, every asynchronous signal whose default action ends the process
// is caught (if it was at its default when the first file appeared: a signal the caller ignores,
// as under nohup, stays ignored), the temporary files are removed and the signal is raised again,
// so the process still ends as the signal says. SIGXFSZ is ignored meanwhile, so that a file
// size limit turns into the write error "File too large" instead of a kill. The earlier
// dispositions come back when the last file is gone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quelmar {

// `path` must stay valid until forget_temporary(path). Several files may be registered at once.
void register_temporary(const char* path);
void forget_temporary(const char* path);

// The template for mkostemp of a scratch file of ours: "$TMPDIR/NAMEXXXXXX", /tmp when TMPDIR
// is unset or empty. The one place that reads TMPDIR.
std::string scratch_template(std::string_view name);

// A file of our own in $TMPDIR (/tmp when unset), open for writing: a stream kept whole for a
// reader that must read it more than once. Removed when this goes, and by any signal that ends
// the run, as above.
class ScratchFile {
public:
    // `what` names, in the errors (OutputError), what the file holds.
    explicit ScratchFile(const std::string& what);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& path() const { return path_; }
    // Writes the whole of `bytes`; throws OutputError.
    void write(const char* bytes, std::size_t n);
    // Closes the descriptor once everything is written; throws OutputError.
    void close();

private:
    [[noreturn]] void failed(int error) const;

    std::string what_;
    std::string path_;
    int fd_ = -1;
};

}  // namespace quelmar
