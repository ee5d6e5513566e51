// A scratch file for what a run must hold but may not keep in memory: the alleles of every SNP
// of a SNP-major input, written SNP by SNP and read back sample by sample. It lives in $TMPDIR
// (/tmp when unset) and is unlinked as soon as it is created, so that no exit, not even a kill,
// leaves it behind; its space goes back when it is closed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quelmar {

class SpoolFile {
public:
    // Throws OutputError naming `what` (the output it serves) with the system's reason.
    explicit SpoolFile(std::string what);
    ~SpoolFile();
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    // Appends at the end; throws OutputError (a full $TMPDIR).
    void append(std::string_view bytes);
    // Exactly `n` bytes from `at`, which the file must hold.
    void read_at(char* out, std::size_t n, std::uint64_t at) const;
    std::uint64_t size() const { return size_; }

private:
    [[noreturn]] void fail(const char* doing) const;

    std::string what_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

}  // namespace quelmar
