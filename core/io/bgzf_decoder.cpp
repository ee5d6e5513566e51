#include "decoders.hpp"
#include "diagnostics.hpp"
#include "gzip_format.hpp"
#include "thread_pool.hpp"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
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

}  // namespace

bool starts_as_bgzf(std::string_view start) {
    const auto* p = reinterpret_cast<const unsigned char*>(start.data());
    return start.size() >= 16 && starts_extra_member(p, start.size()) &&
           load_little16(p + kFixedHeader) >= 6 && p[12] == 'B' && p[13] == 'C' &&
           load_little16(p + 14) == 2;
}

namespace {

// The members of a BGZF file are independent, so batches of them are inflated at once on the
// pool and their text handed out in order. The members are only parsed here; anything that is not a
// well-formed BGZF member whose text checks out (another kind of member, padding, a truncated or
// corrupt member) is left, from that member on, to the streaming gzip decoder, so that what is read
// and every error are those of reading the file with it alone.
class BgzfDecoder final : public ByteSource {
public:
    static constexpr std::size_t kMembersPerBatch = 4;

    BgzfDecoder(std::unique_ptr<ByteSource> raw, std::string_view already_read,
                std::size_t buffer_bytes, std::string name)
        : raw_(std::move(raw)),
          in_(std::max({buffer_bytes, already_read.size(), 2 * kMaxMember})),
          name_(std::move(name)),
          batches_ahead_(2 * static_cast<std::size_t>(thread_count())) {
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
        Member* m = next_member();
        if (m == nullptr) return streaming_ ? streaming_->read(dst, n) : 0;
        const std::size_t k = std::min(n, m->text.size() - m->used);
        std::memcpy(dst, m->text.data() + m->used, k);
        m->used += k;
        return k;
    }

    // A member's text is handed over whole: the reader that cuts text into chunks copies nothing.
    bool next_block(std::vector<char>& out, std::size_t hint) override {
        Member* m = next_member();
        if (m == nullptr) return streaming_ ? ByteSource::next_block(out, hint) : false;
        if (m->used == 0) {
            out = std::move(m->text);
        } else {
            out.assign(m->text.begin() + static_cast<std::ptrdiff_t>(m->used), m->text.end());
        }
        m->text = {};
        m->used = 0;
        return true;
    }

private:
    // The member whose text comes next, with some left; null once the streaming decoder has the
    // rest, or at the end.
    struct Member;
    Member* next_member() {
        for (;;) {
            if (streaming_) return nullptr;
            if (!batches_.empty() && batches_.front().next < batches_.front().members.size()) {
                Member& m = batches_.front().members[batches_.front().next];
                if (m.used < m.text.size()) return &m;
                ++batches_.front().next;
                continue;
            }
            if (!batches_.empty()) batches_.pop_front();
            while (batches_.size() < batches_ahead_ && !raw_done_) start_batch();
            if (batches_.empty()) {
                if (avail_ > 0) {
                    append_left_over({in_.data() + pos_, in_.data() + pos_ + avail_});
                    pos_ += avail_;
                    avail_ = 0;
                }
                if (!leftover_.empty() || !raw_eof_) begin_streaming();
                return nullptr;
            }
            Batch& b = batches_.front();
            b.job->wait();
            // The first member that did not check out, and everything after it, is read again
            // by the streaming decoder.
            for (std::size_t k = 0; k < b.members.size(); ++k) {
                if (b.members[k].fine) continue;
                for (std::size_t j = k; j < b.members.size(); ++j)
                    append_left_over(b.members[j].compressed);
                b.members.resize(k);
                for (std::size_t later = 1; later < batches_.size(); ++later) {
                    batches_[later].job->wait();
                    for (Member& m : batches_[later].members) append_left_over(m.compressed);
                }
                batches_.resize(1);
                append_left_over({in_.data() + pos_, in_.data() + pos_ + avail_});
                pos_ += avail_;
                avail_ = 0;
                raw_done_ = true;
                break;
            }
        }
    }

    struct Member {
        std::vector<unsigned char> compressed;
        std::vector<char> text;
        bool fine = false;
        std::size_t used = 0;
    };
    struct Batch {
        std::vector<Member> members;
        std::size_t next = 0;
        std::shared_ptr<Job> job;
    };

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

    // Cuts the next members out of the raw bytes and starts inflating them.
    void start_batch() {
        Batch b;
        while (b.members.size() < kMembersPerBatch) {
            while (avail_ < kMaxMember && !raw_eof_) fill();
            const std::size_t size = bgzf_member_size(in_.data() + pos_, avail_);
            if (size == 0 || size > avail_) {
                // Not a whole BGZF member: the end, or the streaming decoder's to read once the
                // members before are (a member before that fails comes first).
                raw_done_ = true;
                break;
            }
            Member m;
            m.compressed.assign(in_.data() + pos_, in_.data() + pos_ + size);
            pos_ += size;
            avail_ -= size;
            b.members.push_back(std::move(m));
        }
        if (b.members.empty()) return;
        batches_.push_back(std::move(b));
        // A deque keeps its elements in place as others come and go.
        std::vector<Member>* members = &batches_.back().members;
        batches_.back().job = submit([members] {
            for (Member& m : *members) inflate(m);
        });
    }

    static void inflate(Member& m) {
        const unsigned char* p = m.compressed.data();
        const std::size_t size = m.compressed.size();
        const std::size_t header = kFixedHeader + 2 + load_little16(p + kFixedHeader);
        const std::uint32_t crc = load_little32(p + size - gzip::kTrailer);
        const std::uint32_t length = load_little32(p + size - gzip::kTrailer + 4);
        if (length > kMaxMember) return;
        m.text.resize(length);
        inflate_state st;
        isal_inflate_init(&st);
        st.next_in = const_cast<std::uint8_t*>(p + header);
        st.avail_in = static_cast<std::uint32_t>(size - header - 8);
        st.next_out = reinterpret_cast<std::uint8_t*>(m.text.data());
        st.avail_out = length;
        st.crc_flag = ISAL_DEFLATE;
        const int ret = isal_inflate_stateless(&st);
        m.fine = ret == ISAL_DECOMP_OK && st.block_state == ISAL_BLOCK_FINISH &&
                 st.avail_out == 0 && st.avail_in == 0 &&
                 crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(m.text.data()),
                                 length) == crc;
        if (!m.fine) m.text.clear();
    }

    void append_left_over(const std::vector<unsigned char>& bytes) {
        leftover_.insert(leftover_.end(), bytes.begin(), bytes.end());
    }

    void begin_streaming() {
        const std::string_view first(reinterpret_cast<const char*>(leftover_.data()),
                                     leftover_.size());
        streaming_ = make_gzip_decoder_after_member(std::move(raw_), first, in_.size(), name_);
        leftover_ = {};
        raw_eof_ = true;
    }

    std::unique_ptr<ByteSource> raw_;
    std::vector<unsigned char> in_;  // raw bytes; the unused ones are [pos_, pos_ + avail_)
    std::size_t pos_ = 0;
    std::size_t avail_ = 0;
    bool raw_eof_ = false;
    bool raw_done_ = false;  // no more members are cut from the raw bytes
    std::string name_;
    std::size_t batches_ahead_;
    std::deque<Batch> batches_;
    std::vector<unsigned char> leftover_;  // the streaming decoder's first bytes
    std::unique_ptr<ByteSource> streaming_;
};

}  // namespace

std::unique_ptr<ByteSource> make_bgzf_decoder(std::unique_ptr<ByteSource> raw,
                                              std::string_view already_read,
                                              std::size_t buffer_bytes, std::string name) {
    return std::make_unique<BgzfDecoder>(std::move(raw), already_read, buffer_bytes,
                                         std::move(name));
}

}  // namespace quelmar::io
