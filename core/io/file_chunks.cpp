#include "file_chunks.hpp"

#include "byte_source.hpp"

#include "diagnostics.hpp"
#include "thread_pool.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quelmar {

std::unique_ptr<ChunkedFile> ChunkedFile::open(const LineReader& in) {
    // Reads at offsets go through the reader's own descriptor: a name is never opened twice.
    const int from = in.descriptor_for_reads_at_offsets();
    if (from < 0 || in.stored_bytes() == 0) return nullptr;
    struct stat st {};
    if (::fstat(from, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    const int fd = ::fcntl(from, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    return std::unique_ptr<ChunkedFile>(
        new ChunkedFile(fd, static_cast<std::uint64_t>(st.st_size), in.name()));
}

ChunkedFile::~ChunkedFile() { ::close(fd_); }

std::size_t ChunkedFile::read_at(char* out, std::size_t n, std::uint64_t at) const {
    int error = 0;
    const std::size_t got = io::read_at(fd_, out, n, at, error);
    if (error != 0) throw InputError(name_, system_reason(error));
    return got;
}

void ChunkedFile::check_unchanged() const {
    struct stat after {};
    if (::fstat(fd_, &after) != 0 || static_cast<std::uint64_t>(after.st_size) != size_)
        throw InputError(name_, "changed while it was read");
}

FileRangeLines::FileRangeLines(const ChunkedFile& file, std::uint64_t begin, std::uint64_t end)
    : file_(file), at_(begin), end_(end), buffer_([]() -> std::vector<char>& {
          thread_local std::vector<char> buffer;
          return buffer;
      }()) {}

bool FileRangeLines::next_lines(std::string_view& lines) {
    for (;;) {
        if (at_ == end_) {
            if (kept_ == 0) return false;
            lines = std::string_view(buffer_.data() + kept_from_, kept_);
            kept_ = 0;
            return true;
        }
        if (kept_ > 0 && kept_from_ > 0)
            std::memmove(buffer_.data(), buffer_.data() + kept_from_, kept_);
        kept_from_ = 0;
        // A line longer than the window grows the buffer, so every line comes out whole.
        if (buffer_.size() < kept_ + kWindow) buffer_.resize(kept_ + kWindow);
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size() - kept_, end_ - at_));
        if (file_.read_at(buffer_.data() + kept_, n, at_) != n)
            throw InputError(file_.name(), "changed while it was read");
        at_ += n;
        const std::size_t total = kept_ + n;
        if (at_ == end_) {
            lines = std::string_view(buffer_.data(), total);
            kept_ = 0;
            return true;
        }
        const void* nl = ::memrchr(buffer_.data(), '\n', total);
        if (nl == nullptr) {
            kept_ = total;
            continue;
        }
        const auto whole =
            static_cast<std::size_t>(static_cast<const char*>(nl) - buffer_.data()) + 1;
        lines = std::string_view(buffer_.data(), whole);
        kept_from_ = whole;
        kept_ = total - whole;
        return true;
    }
}

bool PieceLines::next_lines(std::string_view& lines) {
    if (across_out_) {
        across_.clear();
        across_out_ = false;
    }
    while (piece_ < pieces_.size()) {
        const TextPiece& p = pieces_[piece_];
        const std::string_view text(p.block->data() + p.begin + at_, p.end - p.begin - at_);
        if (!across_.empty()) {
            // The end of the line begun in the piece before.
            const std::size_t nl = text.find('\n');
            if (nl == std::string_view::npos) {
                across_.append(text);
                ++piece_;
                at_ = 0;
                continue;
            }
            across_.append(text.substr(0, nl + 1));
            at_ += nl + 1;
            lines = across_;
            across_out_ = true;
            return true;
        }
        ++piece_;
        at_ = 0;
        const std::size_t last = text.rfind('\n');
        if (last == std::string_view::npos) {
            across_.assign(text);
            continue;
        }
        across_.assign(text.substr(last + 1));
        lines = text.substr(0, last + 1);
        return true;
    }
    if (!across_.empty()) {
        lines = across_;  // the input's last line, without its line end
        across_out_ = true;
        return true;
    }
    if (error_) std::rethrow_exception(error_);
    return false;
}

namespace {
// Records are short: a cut is nearly always found within the first window read.
constexpr std::size_t kWindow = 8 * 1024;
}  // namespace

CutFinder::CutFinder(const ChunkedFile& file, std::string_view marker)
    : file_(file), marker_(marker), window_(kWindow) {}

std::uint64_t CutFinder::cut(std::uint64_t begin, std::uint64_t from) {
    const std::uint64_t size = file_.size();
    std::uint64_t start = from;
    if (!find(from - 1, '\n', start)) return size;
    ++start;  // the line start at or after from
    if (start >= size) return size;
    if (!marker_seen_) {
        std::uint64_t first = 0;
        if (!find_marker(begin, first) || first >= start) return start;
        marker_seen_ = true;
    }
    std::uint64_t at_marker = 0;
    if (!find_marker(start, at_marker)) return size;
    // The line holding it starts after the line end before `start`, or later.
    for (std::uint64_t at = at_marker; at > start;) {
        const std::uint64_t from_at =
            at > kWindow ? std::max<std::uint64_t>(at - kWindow, start) : start;
        const std::size_t n = load(from_at, at - from_at);
        if (const void* nl = ::memrchr(window_.data(), '\n', n))
            return from_at +
                   static_cast<std::uint64_t>(static_cast<const char*>(nl) - window_.data()) + 1;
        at = from_at;
    }
    return start;
}

std::size_t CutFinder::load(std::uint64_t at, std::uint64_t n) {
    return file_.read_at(window_.data(),
                         static_cast<std::size_t>(std::min<std::uint64_t>(n, kWindow)), at);
}

// The first byte c at or after `at`.
bool CutFinder::find(std::uint64_t at, char c, std::uint64_t& found) {
    while (at < file_.size()) {
        const std::size_t n = load(at, kWindow);
        if (n == 0) return false;
        if (const void* p = std::memchr(window_.data(), c, n)) {
            found = at + static_cast<std::uint64_t>(static_cast<const char*>(p) - window_.data());
            return true;
        }
        at += n;
    }
    return false;
}

// The first marker at or after `at`.
bool CutFinder::find_marker(std::uint64_t at, std::uint64_t& found) {
    while (at < file_.size()) {
        const std::size_t n = load(at, kWindow);
        if (n < marker_.size()) return false;
        const std::string_view w(window_.data(), n);
        const std::size_t i = w.find(marker_);
        if (i != std::string_view::npos) {
            found = at + i;
            return true;
        }
        at += n - (marker_.size() - 1);  // a marker may straddle two windows
    }
    return false;
}

std::size_t cut_in_piece(std::string_view rest, std::size_t before, std::size_t target,
                         std::string_view marker, bool& marker_seen) {
    // A line start is known only after a line end inside the piece: never at its first byte.
    const std::size_t from = std::max<std::size_t>(target > before ? target - before : 0, 1);
    std::size_t marker_from = 0;
    return cut_in_text(rest, from, marker, marker_seen, marker_from);
}

std::size_t cut_in_text(std::string_view text, std::size_t from, std::string_view marker,
                        bool& marker_seen, std::size_t& marker_from) {
    if (from == 0 || from > text.size()) return 0;
    const std::size_t nl = text.find('\n', from - 1);
    if (nl == std::string_view::npos || nl + 1 >= text.size()) return 0;
    const std::size_t start = nl + 1;  // the first line start at or after from
    if (!marker_seen) {
        if (text.substr(0, start).find(marker) == std::string_view::npos) return start;
        marker_seen = true;
    }
    const std::size_t at = text.find(marker, std::max(start, marker_from));
    if (at == std::string_view::npos) {
        // A marker may yet end in the lines to come, but no line holds one before them.
        marker_from = std::max(start, text.size() - std::min(text.size(), marker.size() - 1));
        return 0;
    }
    const std::size_t line = text.rfind('\n', at) + 1;
    // Only before a whole line: should the input fail before that line's end, its block must
    // stay open, as it does for a reader that never saw the line.
    if (text.find('\n', at) == std::string_view::npos) {
        marker_from = line;
        return 0;
    }
    return line;
}

}  // namespace quelmar
