#include "decoders.hpp"
#include "diagnostics.hpp"
#include "gzip_format.hpp"
#include "parallel_gzip.hpp"
#include "settings.hpp"
#include "thread_pool.hpp"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quelmar::io {

namespace {

std::string inflate_problem(int ret) {
    switch (ret) {
        case ISAL_INCORRECT_CHECKSUM: return "corrupt compressed data (incorrect data check)";
        case ISAL_INVALID_WRAPPER: return "corrupt compressed data (invalid gzip header)";
        case ISAL_UNSUPPORTED_METHOD: return "corrupt compressed data (unknown compression method)";
        default: return "corrupt compressed data (invalid deflate data)";
    }
}

// Several gzip members one after the other (as bgzip writes) read as one text, and zero bytes
// after the last one (tape padding) are ignored, as gzip -d does.
//
// ISA-L's inflate: on the benchmark it decodes about five times faster than zlib's (gzip -dc of
// a 67 MB file: 1.35 s; igzip -dc: 0.28 s), which matters for gigabytes of pairs. Each member's
// header is parsed here, byte by byte as it arrives, and ISA-L only inflates the body and checks
// the trailer: its own header parser refused a valid header with a header CRC when the header
// came in two reads, and a pipe or a read-buffer edge can cut a header anywhere.
class GzipDecoder final : public ByteSource {
public:
    GzipDecoder(std::unique_ptr<ByteSource> raw, std::string_view already_read,
                std::size_t buffer_bytes, std::string name, bool after_member)
        : raw_(std::move(raw)),
          in_(std::max({buffer_bytes, already_read.size(), std::size_t{16}})),
          name_(std::move(name)) {
        if (!already_read.empty())
            std::memcpy(in_.data(), already_read.data(), already_read.size());
        next_ = in_.data();
        avail_ = already_read.size();
        if (after_member) stage_ = Stage::between_members;
    }

    std::size_t read(char* dst, std::size_t n) override {
        if (!failure_.empty()) throw InputError(name_, failure_);
        bool stalled = false;  // the last inflate call used no input and gave no output
        for (;;) {
            if (stage_ == Stage::body) {
                if ((avail_ == 0 || stalled) && !raw_eof_) {
                    fill();
                    stalled = false;
                    continue;
                }
                const std::size_t produced = inflate_into(dst, n, stalled);
                if (produced > 0) return produced;
                continue;
            }
            if (avail_ == 0 && fill() == 0) {
                if (stage_ == Stage::header) throw InputError(name_, "truncated compressed data");
                return 0;
            }
            switch (stage_) {
                case Stage::header:
                    if (parse_header()) start_body();
                    break;
                case Stage::between_members: next_member(); break;
                case Stage::padding:
                    if (std::any_of(next_, next_ + avail_, [](unsigned char c) { return c != 0; }))
                        throw InputError(name_, "data follows the end of the compressed stream");
                    consume(avail_);
                    break;
                case Stage::body: break;
            }
        }
    }

private:
    enum class Stage { header, body, between_members, padding };
    // The parts of a gzip header, in their order.
    enum class Field { fixed, extra_length, extra, name, comment, header_crc, done };

    // Reads more raw bytes after the unused ones; 0 at the end of the raw input.
    std::size_t fill() {
        if (raw_eof_) return 0;
        std::memmove(in_.data(), next_, avail_);
        next_ = in_.data();
        if (avail_ == in_.size()) in_.resize(in_.size() * 2);
        const std::size_t got =
            raw_->read(reinterpret_cast<char*>(in_.data() + avail_), in_.size() - avail_);
        if (got == 0) raw_eof_ = true;
        avail_ += got;
        return got;
    }

    void consume(std::size_t k) {
        next_ += k;
        avail_ -= k;
    }

    // Takes header bytes into `into` (or skips them when null) until `want` are taken;
    // whether they all were.
    bool take(unsigned char* into, std::size_t want) {
        const std::size_t k = std::min(want - taken_, avail_);
        if (into != nullptr) std::memcpy(into + taken_, next_, k);
        header_crc_ = crc32_gzip_refl(header_crc_, next_, k);
        consume(k);
        taken_ += k;
        return taken_ == want;
    }

    // Takes a zero-terminated field; whether its end was reached.
    bool take_string() {
        const void* zero = std::memchr(next_, 0, avail_);
        const std::size_t k =
            zero != nullptr
                ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - next_) + 1
                : avail_;
        header_crc_ = crc32_gzip_refl(header_crc_, next_, k);
        consume(k);
        return zero != nullptr;
    }

    void next_field(Field f) {
        field_ = f;
        taken_ = 0;
    }

    // Parses as much of a member header as the buffered bytes hold; whether it is complete.
    bool parse_header() {
        for (;;) {
            switch (field_) {
                case Field::fixed:
                    if (!take(fixed_, sizeof fixed_)) return false;
                    if (fixed_[2] != gzip::kDeflate)
                        throw InputError(name_,
                                         "corrupt compressed data (unknown compression method)");
                    if ((fixed_[3] & gzip::kReserved) != 0)
                        throw InputError(name_, "corrupt compressed data (invalid gzip header)");
                    next_field(Field::extra_length);
                    break;
                case Field::extra_length:
                    if ((fixed_[3] & gzip::kExtra) != 0) {
                        if (!take(extra_length_, sizeof extra_length_)) return false;
                        extra_left_ = load_little16(extra_length_);
                    }
                    next_field(Field::extra);
                    break;
                case Field::extra:
                    if ((fixed_[3] & gzip::kExtra) != 0 && !take(nullptr, extra_left_))
                        return false;
                    next_field(Field::name);
                    break;
                case Field::name:
                    if ((fixed_[3] & gzip::kName) != 0 && !take_string()) return false;
                    next_field(Field::comment);
                    break;
                case Field::comment:
                    if ((fixed_[3] & gzip::kComment) != 0 && !take_string()) return false;
                    expected_crc_ = header_crc_ & 0xffff;
                    next_field(Field::header_crc);
                    break;
                case Field::header_crc:
                    if ((fixed_[3] & gzip::kHeaderCrc) != 0) {
                        if (!take(stored_crc_, sizeof stored_crc_)) return false;
                        if (load_little16(stored_crc_) != expected_crc_)
                            throw InputError(name_,
                                             "corrupt compressed data (incorrect header check)");
                    }
                    next_field(Field::done);
                    return true;
                case Field::done: return true;
            }
        }
    }

    void start_body() {
        isal_inflate_init(&st_);
        st_.crc_flag = ISAL_GZIP_NO_HDR_VER;  // inflate, then check the trailer's CRC and size
        stage_ = Stage::body;
    }

    std::size_t inflate_into(char* dst, std::size_t n, bool& stalled) {
        const std::size_t room = std::min<std::size_t>(n, std::size_t{1} << 30);
        st_.next_in = next_;
        st_.avail_in = static_cast<std::uint32_t>(std::min<std::size_t>(avail_, UINT32_MAX));
        const std::uint32_t in_before = st_.avail_in;
        st_.next_out = reinterpret_cast<std::uint8_t*>(dst);
        st_.avail_out = static_cast<std::uint32_t>(room);
        const int ret = isal_inflate(&st_);
        if (ret != ISAL_DECOMP_OK && ret != ISAL_END_INPUT && ret != ISAL_OUT_OVERFLOW) {
            // The text inflated before the fault is handed out first, whatever the size of the
            // reads: what a reader sees before the error does not depend on its buffer.
            const std::size_t before_fault = room - st_.avail_out;
            if (before_fault == 0) throw InputError(name_, inflate_problem(ret));
            failure_ = inflate_problem(ret);
            return before_fault;
        }
        consume(in_before - st_.avail_in);
        const std::size_t produced = room - st_.avail_out;
        if (st_.block_state == ISAL_BLOCK_FINISH) {
            stage_ = Stage::between_members;
            return produced;
        }
        if (produced > 0) return produced;
        stalled = st_.avail_in == in_before;
        // Bits inside the inflater may still finish the member, so only a call that could
        // make no progress at the end of the input means the input was cut short.
        if (stalled && raw_eof_) throw InputError(name_, "truncated compressed data");
        return 0;
    }

    // After a member: another member, zero padding to the end, or an error. The next member's
    // magic is two bytes, so a lone first byte at the end of the buffer waits for the second.
    void next_member() {
        if (next_[0] == 0) {
            stage_ = Stage::padding;
            return;
        }
        if (next_[0] == gzip::kId1 && avail_ < 2 && fill() > 0) return;
        if (next_[0] != gzip::kId1 || avail_ < 2 || next_[1] != gzip::kId2)
            throw InputError(name_, "data follows the end of the compressed stream");
        stage_ = Stage::header;
        next_field(Field::fixed);
        header_crc_ = 0;
    }

    std::unique_ptr<ByteSource> raw_;
    std::vector<unsigned char> in_;  // compressed bytes; the unused ones are next_[0, avail_)
    unsigned char* next_ = nullptr;
    std::size_t avail_ = 0;
    bool raw_eof_ = false;
    std::string name_;
    inflate_state st_{};
    Stage stage_ = Stage::header;
    Field field_ = Field::fixed;
    std::size_t taken_ = 0;  // bytes taken of the current fixed-size header field
    unsigned char fixed_[10] = {};
    unsigned char extra_length_[2] = {};
    unsigned char stored_crc_[2] = {};
    std::size_t extra_left_ = 0;
    std::uint32_t header_crc_ = 0;  // CRC-32 of the header bytes so far
    std::uint32_t expected_crc_ = 0;
    std::string failure_;  // a fault found after some text, thrown at the next read
};

}  // namespace

std::unique_ptr<ByteSource> make_gzip_decoder(std::unique_ptr<ByteSource> raw,
                                              std::string_view already_read,
                                              std::size_t buffer_bytes, std::string name) {
    // With one thread the members are inflated one after the other as they stream in, which
    // costs fewer instructions than cutting them out (9 % fewer on the benchmark); the text and
    // every error are the same either way.
    if (thread_count() > 1 && starts_as_bgzf(already_read))
        return make_bgzf_decoder(std::move(raw), already_read, buffer_bytes, std::move(name));
    // One member in a regular file: inflated from several points at once.
    if (thread_count() > 1 && thread_count() >= settings().parallel_gzip_min_threads) {
        if (auto parallel = make_parallel_gzip_decoder(raw, already_read, buffer_bytes, name))
            return parallel;
    }
    return make_sequential_gzip_decoder(std::move(raw), already_read, buffer_bytes,
                                        std::move(name));
}

std::unique_ptr<ByteSource> make_sequential_gzip_decoder(std::unique_ptr<ByteSource> raw,
                                                         std::string_view already_read,
                                                         std::size_t buffer_bytes,
                                                         std::string name) {
    return std::make_unique<GzipDecoder>(std::move(raw), already_read, buffer_bytes,
                                         std::move(name), false);
}

std::unique_ptr<ByteSource> make_gzip_decoder_after_member(std::unique_ptr<ByteSource> raw,
                                                           std::string_view already_read,
                                                           std::size_t buffer_bytes,
                                                           std::string name) {
    return std::make_unique<GzipDecoder>(std::move(raw), already_read, buffer_bytes,
                                         std::move(name), true);
}

}  // namespace quelmar::io
