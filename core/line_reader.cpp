#include "line_reader.hpp"

#include "diagnostics.hpp"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <new>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <isa-l/igzip_lib.h>

namespace quelmar {

namespace {
bool gzip_magic(const char* p, std::size_t n) {
    return n >= 2 && static_cast<unsigned char>(p[0]) == 0x1f &&
           static_cast<unsigned char>(p[1]) == 0x8b;
}
}  // namespace

// ISA-L's inflate: on the benchmark it decodes about five times faster than zlib's (gzip -dc of
// a 67 MB file: 1.35 s; igzip -dc: 0.28 s), which matters for gigabytes of pairs.
struct LineReader::Inflater {
    inflate_state st{};
    std::vector<char> in = std::vector<char>(std::size_t{1} << 16);
    bool member_done = false;
    bool raw_eof = false;
    Inflater() { begin_member(); }
    void begin_member() {
        uint8_t* next = st.next_in;
        const uint32_t avail = st.avail_in;
        isal_inflate_init(&st);
        st.crc_flag = ISAL_GZIP;  // parse each member's header, verify its trailer
        st.next_in = next;
        st.avail_in = avail;
    }
};

namespace {
std::string inflate_problem(int ret) {
    switch (ret) {
        case ISAL_INCORRECT_CHECKSUM: return "corrupt compressed data (incorrect data check)";
        case ISAL_INVALID_WRAPPER: return "corrupt compressed data (invalid gzip header)";
        case ISAL_UNSUPPORTED_METHOD: return "corrupt compressed data (unknown compression method)";
        default: return "corrupt compressed data (invalid deflate data)";
    }
}
}  // namespace

LineReader::LineReader(const std::string& path, std::size_t block) : name_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw InputError(path, system_reason(errno));
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    identity_ = identity_of_descriptor(fd_);
    // A small regular file needs no full block; one byte more lets the first read see its end.
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0) {
        stored_bytes_ = static_cast<std::size_t>(st.st_size);
        if (stored_bytes_ < block) block = stored_bytes_ + 1;
    }
    buf_.resize(block < 16 ? 16 : block);
    data_ = buf_.data();
    // Enough of the start to tell a compressed input: two bytes, or the end.
    while (end_ < 2 && !eof_) refill();
    if (gzip_magic(data_, end_)) start_inflating(end_);
}

LineReader::LineReader(std::string name, std::string_view text)
    : name_(std::move(name)), data_(text.data()), end_(text.size()), eof_(true),
      stored_bytes_(text.size()) {
    if (gzip_magic(text.data(), text.size())) {
        memory_ = text;
        end_ = 0;
        eof_ = false;
        buf_.resize(kDefaultBlock);
        data_ = buf_.data();
        start_inflating(0);
    }
}

LineReader::~LineReader() {
    if (fd_ >= 0) ::close(fd_);
}

// The raw bytes already in the line buffer become the inflater's first input.
void LineReader::start_inflating(std::size_t raw_bytes) {
    gz_ = std::make_unique<Inflater>();
    if (gz_->in.size() < raw_bytes) gz_->in.resize(raw_bytes);
    std::memcpy(gz_->in.data(), buf_.data(), raw_bytes);
    gz_->st.next_in = reinterpret_cast<uint8_t*>(gz_->in.data());
    gz_->st.avail_in = static_cast<uint32_t>(raw_bytes);
    gz_->raw_eof = eof_;
    if (buf_.size() < kDefaultBlock) buf_.resize(kDefaultBlock);
    data_ = buf_.data();
    pos_ = end_ = scanned_ = 0;
    eof_ = false;
}

std::size_t LineReader::read_raw(char* dst, std::size_t n) {
    if (fd_ < 0) {
        const std::size_t k = std::min(n, memory_.size());
        std::memcpy(dst, memory_.data(), k);
        memory_.remove_prefix(k);
        return k;
    }
    for (;;) {
        const ssize_t got = ::read(fd_, dst, n);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) throw InputError(name_, system_reason(errno));
    }
}

// Inflates into the free end of the line buffer until at least one byte comes out or the
// input ends.
void LineReader::inflate_more() {
    Inflater& g = *gz_;
    inflate_state& st = g.st;
    bool stalled = false;  // the last call used no input and gave no output
    for (;;) {
        // Keep at least two raw bytes at hand when a member has ended: the next one's magic.
        const uint32_t want = g.member_done ? 2 : 1;
        if ((st.avail_in < want || stalled) && !g.raw_eof) {
            std::memmove(g.in.data(), st.next_in, st.avail_in);
            if (st.avail_in == g.in.size()) g.in.resize(g.in.size() * 2);
            const std::size_t got = read_raw(g.in.data() + st.avail_in, g.in.size() - st.avail_in);
            if (got == 0) g.raw_eof = true;
            st.next_in = reinterpret_cast<uint8_t*>(g.in.data());
            st.avail_in += static_cast<uint32_t>(got);
            stalled = false;
            continue;
        }
        if (g.member_done) {
            if (st.avail_in == 0) {
                eof_ = true;
                return;
            }
            if (!gzip_magic(reinterpret_cast<const char*>(st.next_in), st.avail_in))
                throw InputError(name_, "data follows the end of the compressed stream");
            g.begin_member();
            g.member_done = false;
        }
        const std::size_t room = std::min<std::size_t>(buf_.size() - end_, std::size_t{1} << 30);
        st.next_out = reinterpret_cast<uint8_t*>(buf_.data() + end_);
        st.avail_out = static_cast<uint32_t>(room);
        const uint32_t in_before = st.avail_in;
        const int ret = isal_inflate(&st);
        if (ret != ISAL_DECOMP_OK && ret != ISAL_END_INPUT && ret != ISAL_OUT_OVERFLOW)
            throw InputError(name_, inflate_problem(ret));
        const std::size_t produced = room - st.avail_out;
        end_ += produced;
        if (st.block_state == ISAL_BLOCK_FINISH) g.member_done = true;
        if (produced > 0) return;
        if (g.member_done) continue;
        stalled = st.avail_in == in_before;
        // Bits inside the inflater may still finish the member, so only a call that could
        // make no progress at the end of the input means the input was cut short.
        if (stalled && g.raw_eof) throw InputError(name_, "truncated compressed data");
    }
}

bool LineReader::next(std::string_view& line) {
    for (;;) {
        const char* start = data_ + pos_;
        const std::size_t avail = end_ - pos_;
        if (const void* nl = std::memchr(start + scanned_, '\n', avail - scanned_)) {
            const std::size_t len = static_cast<const char*>(nl) - start;
            line = std::string_view(start, len);
            pos_ += len + 1;
            scanned_ = 0;
            ++line_;
            return true;
        }
        scanned_ = avail;
        if (eof_) {
            if (avail == 0) return false;
            line = std::string_view(start, avail);
            pos_ = end_;
            scanned_ = 0;
            ++line_;
            return true;
        }
        refill();
    }
}

bool LineReader::next_lines(std::string_view& lines) {
    for (;;) {
        const char* start = data_ + pos_;
        const std::size_t avail = end_ - pos_;
        // From the end back: only the last line's tail is scanned.
        if (const void* nl = ::memrchr(start + scanned_, '\n', avail - scanned_)) {
            const std::size_t len = static_cast<const char*>(nl) - start + 1;
            lines = std::string_view(start, len);
            pos_ += len;
            scanned_ = 0;
            return true;
        }
        scanned_ = avail;
        if (eof_) {
            if (avail == 0) return false;
            lines = std::string_view(start, avail);
            pos_ = end_;
            scanned_ = 0;
            return true;
        }
        refill();
    }
}

void LineReader::refill() {
    if (pos_ > 0) {
        std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);  // a line longer than the buffer
    data_ = buf_.data();
    if (gz_) {
        inflate_more();
        return;
    }
    for (;;) {
        const ssize_t n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
        if (n > 0) {
            end_ += static_cast<std::size_t>(n);
            return;
        }
        if (n == 0) {
            eof_ = true;
            return;
        }
        if (errno != EINTR) throw InputError(name_, system_reason(errno));
    }
}

}  // namespace quelmar
