#include "decoders.hpp"
#include "diagnostics.hpp"
#include "gzip_format.hpp"
#include "thread_pool.hpp"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <numeric>
#include <vector>

namespace quelmar::io {

namespace {

// A BGZF member: a gzip header whose extra field holds the subfield "BC" of two bytes, the
// member's size less one, as bgzip writes (and nothing else in the header); at most 64 KiB of
// compressed bytes and 64 KiB of text.
using gzip::kFixedHeader;
constexpr std::size_t kMaxMember = 65536;

// The fixed header of a member whose flags are FEXTRA alone, as bgzip writes.
bool starts_extra_member(const unsigned char* p, std::size_t n) {
    return gzip::starts_member(p, n) && n > 3 && p[3] == gzip::kExtra;
}

// The size of the BGZF member at `p` (`avail` bytes known), 0 when these bytes do not start
// one, or not yet knowable from them.
std::size_t bgzf_member_size(const unsigned char* p, std::size_t avail) {
    if (avail < kFixedHeader + 2 || !starts_extra_member(p, avail)) return 0;
    const std::size_t extra = load_little16(p + kFixedHeader);
    if (avail < kFixedHeader + 2 + extra) return 0;
    for (std::size_t at = kFixedHeader + 2; at + 4 <= kFixedHeader + 2 + extra;) {
        const unsigned length = load_little16(p + at + 2);
        if (p[at] == 'B' && p[at + 1] == 'C' && length == 2 && at + 6 <= kFixedHeader + 2 + extra) {
            const std::size_t size = load_little16(p + at + 4) + std::size_t{1};
            return size >= kFixedHeader + 2 + extra + 8 ? size : 0;
        }
        at += 4 + length;
    }
    return 0;
}

// Inflates the member at `p` (`size` bytes) into its `length` bytes of text at `out`;
// whether it checked out.
bool inflate_member(const unsigned char* p, std::size_t size, char* out, std::size_t length) {
    const std::size_t header = kFixedHeader + 2 + load_little16(p + kFixedHeader);
    const std::uint32_t crc = load_little32(p + size - gzip::kTrailer);
    inflate_state st;
    isal_inflate_init(&st);
    st.next_in = const_cast<std::uint8_t*>(p + header);
    st.avail_in = static_cast<std::uint32_t>(size - header - gzip::kTrailer);
    st.next_out = reinterpret_cast<std::uint8_t*>(out);
    st.avail_out = static_cast<std::uint32_t>(length);
    st.crc_flag = ISAL_DEFLATE;
    const int ret = isal_inflate_stateless(&st);
    return ret == ISAL_DECOMP_OK && st.block_state == ISAL_BLOCK_FINISH && st.avail_out == 0 &&
           st.avail_in == 0 &&
           crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(out), length) == crc;
}

}  // namespace

bool starts_as_bgzf(std::string_view start) {
    const auto* p = reinterpret_cast<const unsigned char*>(start.data());
    return start.size() >= 16 && starts_extra_member(p, start.size()) &&
           load_little16(p + kFixedHeader) >= 6 && p[12] == 'B' && p[13] == 'C' &&
           load_little16(p + 14) == 2;
}

namespace {

// The descriptor of `raw` for reads at offsets when it is a regular file whose first bytes are
// `already_read` and whose offset is just after them; -1 otherwise.
int positional_descriptor(const ByteSource& raw, std::string_view already_read) {
    const int fd = raw.descriptor_for_reads_at_offsets();
    if (fd < 0 || raw.size_at_open() < 0) return -1;
    if (::lseek(fd, 0, SEEK_CUR) != static_cast<off_t>(already_read.size())) return -1;
    std::vector<char> start(already_read.size());
    int error = 0;
    if (read_at(fd, start.data(), start.size(), 0, error) != start.size() ||
        std::memcmp(start.data(), already_read.data(), start.size()) != 0)
        return -1;
    return fd;
}

// The members of a BGZF file are independent, so batches of them are inflated at once on the
// pool and their text handed out in order, a batch's text in one piece. In a regular file each
// batch's job reads its own compressed bytes at their offset, so that the reading thread only
// walks the members' headers; from a stream the reading thread copies them out. The members are
// only parsed here; anything that is not a well-formed BGZF member whose text checks out
// (another kind of member, padding, a truncated or corrupt member) is left, from that member on,
// to the streaming gzip decoder, so that what is read and every error are those of reading the
// file with it alone.
class BgzfDecoder final : public ByteSource {
public:
    // At most 512 KiB of text a job: few jobs and pieces, and the text ahead stays small.
    static constexpr std::size_t kMembersPerBatch = 8;

    BgzfDecoder(std::unique_ptr<ByteSource> raw, std::string_view already_read,
                std::size_t buffer_bytes, std::string name)
        : raw_(std::move(raw)),
          fd_(positional_descriptor(*raw_, already_read)),
          file_size_(raw_->size_at_open()),
          buffer_bytes_(std::max({buffer_bytes, already_read.size(), 2 * kMaxMember})),
          name_(std::move(name)),
          batches_ahead_(2 * static_cast<std::size_t>(thread_count())) {
        if (fd_ >= 0) return;
        in_.resize(buffer_bytes_);
        std::memcpy(in_.data(), already_read.data(), already_read.size());
        avail_ = already_read.size();
    }
    ~BgzfDecoder() override {
        for (Batch& b : batches_)
            if (b.job) b.job->wait();
    }
    BgzfDecoder(const BgzfDecoder&) = delete;
    BgzfDecoder& operator=(const BgzfDecoder&) = delete;

    bool reads_ahead() const override { return true; }

    std::size_t read(char* dst, std::size_t n) override {
        Batch* b = next_batch();
        if (b == nullptr) return streaming_ ? streaming_->read(dst, n) : 0;
        const std::size_t k = std::min(n, b->text.size() - b->used);
        std::memcpy(dst, b->text.data() + b->used, k);
        b->used += k;
        return k;
    }

    // A batch's text is handed over whole: the reader that cuts text into chunks copies nothing.
    bool next_block(std::vector<char>& out, std::size_t hint) override {
        Batch* b = next_batch();
        if (b == nullptr) return streaming_ ? streaming_->next_block(out, hint) : false;
        if (b->used == 0) {
            out = std::move(b->text);
        } else {
            out.assign(b->text.begin() + static_cast<std::ptrdiff_t>(b->used), b->text.end());
        }
        b->text = {};
        b->used = 0;
        return true;
    }

private:
    struct Batch {
        std::uint64_t at = 0;                   // in a regular file: the first member's offset
        std::vector<unsigned char> compressed;  // from a stream: the members, one after another
        std::vector<std::uint32_t> sizes;       // of the members
        std::vector<char> text;                 // of the members that checked out
        std::size_t fine = 0;                   // members that checked out, from the first
        std::size_t used = 0;                   // of the text, handed out
        bool seen = false;                      // its job is done and its members judged
        std::shared_ptr<Job> job;
    };

    std::size_t compressed_size(const Batch& b, std::size_t members) const {
        std::size_t n = 0;
        for (std::size_t k = 0; k < members; ++k) n += b.sizes[k];
        return n;
    }

    // The batch whose text comes next, with some left; null once the streaming decoder has the
    // rest, or at the end.
    Batch* next_batch() {
        for (;;) {
            if (streaming_) return nullptr;
            if (!batches_.empty() && batches_.front().seen) {
                Batch& b = batches_.front();
                if (b.used < b.text.size()) return &b;
                batches_.pop_front();
                ahead_ = std::min(batches_ahead_, 2 * ahead_);
            }
            while (batches_.size() < ahead_ && !raw_done_) start_batch();
            if (batches_.empty()) {
                finish();
                return nullptr;
            }
            Batch& b = batches_.front();
            b.job->wait();
            b.seen = true;
            if (b.fine == b.sizes.size()) continue;
            // The first member that did not check out, and everything after it, is read again
            // by the streaming decoder.
            for (std::size_t later = 1; later < batches_.size(); ++later)
                batches_[later].job->wait();
            if (fd_ >= 0) {
                fallback_at_ = b.at + compressed_size(b, b.fine);
            } else {
                const std::size_t from = compressed_size(b, b.fine);
                append_left_over(b.compressed.data() + from, b.compressed.size() - from);
                for (std::size_t later = 1; later < batches_.size(); ++later)
                    append_left_over(batches_[later].compressed.data(),
                                     batches_[later].compressed.size());
                append_left_over(in_.data() + pos_, avail_);
                pos_ += avail_;
                avail_ = 0;
            }
            b.compressed = {};
            batches_.resize(1);
            raw_done_ = true;
            fall_back_ = true;
        }
    }

    // After the last batch: the streaming decoder's turn, or the end.
    void finish() {
        if (fd_ >= 0) {
            if (fall_back_) {
                if (::lseek(fd_, static_cast<off_t>(fallback_at_), SEEK_SET) < 0)
                    throw InputError(name_, system_reason(errno));
                begin_streaming();
                return;
            }
            // As the streaming decoder's reads would have found at the end.
            struct stat st {};
            if (::fstat(fd_, &st) != 0) throw InputError(name_, system_reason(errno));
            if (st.st_size != file_size_) throw InputError(name_, "changed while it was read");
            return;
        }
        if (avail_ > 0) {
            append_left_over(in_.data() + pos_, avail_);
            pos_ += avail_;
            avail_ = 0;
        }
        if (!leftover_.empty() || !raw_eof_) begin_streaming();
    }

    // Reads more raw bytes after the unused ones; 0 at the end of the raw input.
    std::size_t fill() {
        if (raw_eof_) return 0;
        std::memmove(in_.data(), in_.data() + pos_, avail_);
        pos_ = 0;
        const std::size_t got =
            raw_->read(reinterpret_cast<char*>(in_.data() + avail_), in_.size() - avail_);
        if (got == 0) raw_eof_ = true;
        avail_ += got;
        return got;
    }

    // The size of the member at offset `at` of the file, 0 when none starts there (or at the
    // file's end).
    std::size_t member_at(std::uint64_t at) {
        int error = 0;
        std::size_t got = read_at(fd_, header_.data(), kHeaderProbe, at, error);
        if (got >= kFixedHeader + 2 && starts_extra_member(header_.data(), got)) {
            const std::size_t whole =
                kFixedHeader + 2 + load_little16(header_.data() + kFixedHeader);
            if (whole > got) {
                header_.resize(std::max(header_.size(), whole));
                got = read_at(fd_, header_.data(), whole, at, error);
            }
        }
        return bgzf_member_size(header_.data(), got);
    }

    // Cuts the next members out of the input and starts inflating them.
    void start_batch() {
        Batch b;
        b.at = next_at_;
        while (b.sizes.size() < members_next_) {
            std::size_t size = 0;
            if (fd_ >= 0) {
                size = member_at(next_at_);
                if (size == 0) {
                    // Not a BGZF member: the end, or the streaming decoder's to read once the
                    // members before are (a member before that fails comes first).
                    raw_done_ = true;
                    if (next_at_ < static_cast<std::uint64_t>(file_size_) || !at_file_end()) {
                        fallback_at_ = next_at_;
                        fall_back_ = true;
                    }
                    break;
                }
            } else {
                while (avail_ < kMaxMember && !raw_eof_) fill();
                size = bgzf_member_size(in_.data() + pos_, avail_);
                if (size == 0 || size > avail_) {
                    raw_done_ = true;
                    break;
                }
                b.compressed.insert(b.compressed.end(), in_.data() + pos_,
                                    in_.data() + pos_ + size);
                pos_ += size;
                avail_ -= size;
            }
            next_at_ += size;
            b.sizes.push_back(static_cast<std::uint32_t>(size));
        }
        members_next_ = std::min(kMembersPerBatch, 2 * members_next_);
        if (b.sizes.empty()) return;
        batches_.push_back(std::move(b));
        // A deque keeps its elements in place as others come and go.
        Batch* batch = &batches_.back();
        const int fd = fd_;
        auto work = [batch, fd] { inflate(*batch, fd); };
        // The first member, often all that is wanted of it (a header, before an index is used),
        // is inflated when waited for: starting a thread for it would cost more.
        batch->job = batch->at == 0 ? std::make_shared<Job>(work) : submit(work);
    }

    // Whether nothing at all follows next_at_ in the file.
    bool at_file_end() {
        char byte = 0;
        int error = 0;
        return read_at(fd_, &byte, 1, next_at_, error) == 0 && error == 0;
    }

    static void inflate(Batch& b, int fd) {
        thread_local std::vector<unsigned char> input;
        const unsigned char* p = b.compressed.data();
        std::size_t got = b.compressed.size();
        if (fd >= 0) {
            const std::size_t want =
                std::accumulate(b.sizes.begin(), b.sizes.end(), std::size_t{0});
            input.resize(want);
            int error = 0;
            got = read_at(fd, input.data(), want, b.at, error);
            p = input.data();
        }
        // The text of every member whose bytes are all there, then each inflated in its place.
        std::size_t members = 0, text = 0;
        for (std::size_t at = 0; members < b.sizes.size() && at + b.sizes[members] <= got;) {
            const std::uint32_t length = load_little32(p + at + b.sizes[members] - 4);
            if (length > kMaxMember) break;
            text += length;
            at += b.sizes[members++];
        }
        b.text.resize(text);
        std::size_t out = 0;
        for (std::size_t at = 0; b.fine < members; at += b.sizes[b.fine++]) {
            const std::size_t length = load_little32(p + at + b.sizes[b.fine] - 4);
            if (!inflate_member(p + at, b.sizes[b.fine], b.text.data() + out, length)) break;
            out += length;
        }
        b.text.resize(out);
        if (fd >= 0 && input.size() > 4 * kMembersPerBatch * kMaxMember) input = {};
    }

    void append_left_over(const unsigned char* bytes, std::size_t n) {
        leftover_.insert(leftover_.end(), bytes, bytes + n);
    }

    void begin_streaming() {
        const std::string_view first(reinterpret_cast<const char*>(leftover_.data()),
                                     leftover_.size());
        streaming_ = make_gzip_decoder_after_member(std::move(raw_), first, buffer_bytes_, name_);
        leftover_ = {};
        raw_eof_ = true;
    }

    static constexpr std::size_t kHeaderProbe = 64;

    std::unique_ptr<ByteSource> raw_;
    int fd_;  // a regular file's, for reads at offsets; -1 for a stream
    off_t file_size_;
    std::size_t buffer_bytes_;
    std::vector<unsigned char>
        in_;  // a stream's raw bytes; the unused ones are [pos_, pos_ + avail_)
    std::size_t pos_ = 0;
    std::size_t avail_ = 0;
    bool raw_eof_ = false;
    std::vector<unsigned char> header_ = std::vector<unsigned char>(kHeaderProbe);
    std::uint64_t next_at_ = 0;      // in a regular file: where the next member starts
    bool raw_done_ = false;          // no more members are cut from the input
    bool fall_back_ = false;         // the streaming decoder reads on after the batches
    std::uint64_t fallback_at_ = 0;  // in a regular file: from there
    std::string name_;
    std::size_t batches_ahead_;
    // A reader that wants only the first lines (a header, before an index is used) makes the
    // decoder inflate only the first members: the batches and the read-ahead start at one and
    // double up to their full size as the text is taken.
    std::size_t ahead_ = 1;
    std::size_t members_next_ = 1;
    std::deque<Batch> batches_;
    std::vector<unsigned char> leftover_;  // a stream's: the streaming decoder's first bytes
    std::unique_ptr<ByteSource> streaming_;
};

}  // namespace

std::optional<std::size_t> BgzfMemberReader::inflate_at(std::uint64_t at, std::string& text) {
    // A window of the largest member's size holds every member that starts in its first byte.
    if (at < window_at_ || at + kMaxMember > window_at_ + window_.size()) {
        window_.resize(kMaxMember);
        int error = 0;
        const std::size_t got = read_at(fd_, window_.data(), kMaxMember, at, error);
        if (error != 0) return std::nullopt;
        window_.resize(got);
        window_at_ = at;
    }
    const unsigned char* p = window_.data() + (at - window_at_);
    const std::size_t avail = window_.size() - (at - window_at_);
    if (avail == 0) return 0;
    const std::size_t size = bgzf_member_size(p, avail);
    if (size == 0 || size > avail) return std::nullopt;
    const std::size_t length = load_little32(p + size - 4);
    if (length > kMaxMember) return std::nullopt;
    const std::size_t old = text.size();
    text.resize(old + length);
    if (!inflate_member(p, size, text.data() + old, length)) return std::nullopt;
    return size;
}

std::unique_ptr<ByteSource> make_bgzf_decoder(std::unique_ptr<ByteSource> raw,
                                              std::string_view already_read,
                                              std::size_t buffer_bytes, std::string name) {
    return std::make_unique<BgzfDecoder>(std::move(raw), already_read, buffer_bytes,
                                         std::move(name));
}

}  // namespace quelmar::io
