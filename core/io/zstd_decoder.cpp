#include "bytes.hpp"
#include "decoders.hpp"
#include "diagnostics.hpp"

#include <zstd.h>
#include <zstd_errors.h>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace quelmar::io {

namespace {

bool frame_magic(const unsigned char* p) {
    const std::uint32_t magic = load_little32(p);
    return magic == ZSTD_MAGICNUMBER ||
           (magic & ZSTD_MAGIC_SKIPPABLE_MASK) == ZSTD_MAGIC_SKIPPABLE_START;
}

std::string zstd_problem(std::size_t ret) {
    if (ZSTD_getErrorCode(ret) == ZSTD_error_frameParameter_windowTooLarge)
        return "compressed with a window larger than 128 MiB, more memory than is allowed for "
               "decoding; recompress it without --long";
    std::string reason = ZSTD_getErrorName(ret);
    if (!reason.empty())
        reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return "corrupt compressed data (" + reason + ")";
}

// Frames one after the other (several zstd outputs concatenated) read as one text, and
// skippable frames are skipped. libzstd's streaming decoder stops at each frame's end, where
// the next four bytes must start another frame.
class ZstdDecoder final : public ByteSource {
public:
    ZstdDecoder(std::unique_ptr<ByteSource> raw, std::string_view already_read,
                std::size_t /*buffer_bytes*/, std::string name)
        : raw_(std::move(raw)),
          // Not the reader's buffer size: the raw reads too are the same whatever it is.
          in_(std::max({kInput, already_read.size()})),
          name_(std::move(name)),
          stream_(ZSTD_createDStream()) {
        if (stream_ == nullptr) throw std::bad_alloc();
        if (!already_read.empty())
            std::memcpy(in_.data(), already_read.data(), already_read.size());
        input_ = {in_.data(), already_read.size(), 0};
    }
    ~ZstdDecoder() override { ZSTD_freeDStream(stream_); }
    ZstdDecoder(const ZstdDecoder&) = delete;
    ZstdDecoder& operator=(const ZstdDecoder&) = delete;

    std::size_t read(char* dst, std::size_t n) override {
        if (kept_at_ < kept_.size()) {
            const std::size_t k = std::min(n, kept_.size() - kept_at_);
            std::memcpy(dst, kept_.data() + kept_at_, k);
            kept_at_ += k;
            return k;
        }
        if (!pending_error_.empty()) throw InputError(name_, pending_error_);
        // Every call of the decoder gets kWindow bytes of room whatever the size of this read,
        // so how much text comes out before a fault never depends on it.
        if (n >= kWindow) return decode(dst);
        kept_.resize(kWindow);
        kept_.resize(decode(kept_.data()));
        kept_at_ = std::min(n, kept_.size());
        std::memcpy(dst, kept_.data(), kept_at_);
        return kept_at_;
    }

private:
    static constexpr std::size_t kWindow = 128 * 1024;
    static constexpr std::size_t kInput = 256 * 1024;

    // Decodes up to kWindow bytes of text into dst; 0 at the end of the input.
    std::size_t decode(char* dst) {
        for (;;) {
            if (between_frames_) {
                while (unused() < 4 && fill() > 0) {
                }
                if (unused() == 0) return 0;
                if (unused() < 4 || !frame_magic(next()))
                    throw InputError(name_, "data follows the end of the compressed stream");
                between_frames_ = false;
            }
            ZSTD_outBuffer out{dst, kWindow, 0};
            const std::size_t used_before = input_.pos;
            const std::size_t ret = ZSTD_decompressStream(stream_, &out, &input_);
            if (ZSTD_isError(ret)) {
                // A failing call may have written the text of the blocks before the bad one:
                // it comes out first.
                if (out.pos == 0) throw InputError(name_, zstd_problem(ret));
                pending_error_ = zstd_problem(ret);
                return out.pos;
            }
            if (ret == 0) between_frames_ = true;
            if (out.pos > 0) return out.pos;
            if (between_frames_) continue;
            // No output: the decoder wants more input than it has.
            if (unused() == 0 || input_.pos == used_before) {
                if (fill() == 0) throw InputError(name_, "truncated compressed data");
            }
        }
    }

    std::size_t unused() const { return input_.size - input_.pos; }
    const unsigned char* next() const { return in_.data() + input_.pos; }

    // Reads more raw bytes after the unused ones; 0 at the end of the raw input.
    std::size_t fill() {
        if (raw_eof_) return 0;
        const std::size_t keep = unused();
        std::memmove(in_.data(), next(), keep);
        if (keep == in_.size()) in_.resize(in_.size() * 2);
        const std::size_t got =
            raw_->read(reinterpret_cast<char*>(in_.data() + keep), in_.size() - keep);
        if (got == 0) raw_eof_ = true;
        input_ = {in_.data(), keep + got, 0};
        return got;
    }

    std::unique_ptr<ByteSource> raw_;
    std::vector<unsigned char> in_;
    std::string name_;
    ZSTD_DStream* stream_;
    ZSTD_inBuffer input_{};
    bool raw_eof_ = false;
    bool between_frames_ = true;  // the first frame's magic is checked like any other's
    std::string pending_error_;   // to throw once the text before it is read
    std::vector<char> kept_;      // decoded for a read smaller than kWindow, the rest
    std::size_t kept_at_ = 0;
};

}  // namespace

std::unique_ptr<ByteSource> make_zstd_decoder(std::unique_ptr<ByteSource> raw,
                                              std::string_view already_read,
                                              std::size_t buffer_bytes, std::string name) {
    return std::make_unique<ZstdDecoder>(std::move(raw), already_read, buffer_bytes,
                                         std::move(name));
}

}  // namespace quelmar::io
