#include "diagnostics.hpp"
#include "io/decoders.hpp"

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
    const std::uint32_t magic =
        static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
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
                std::size_t buffer_bytes, std::string name)
        : raw_(std::move(raw)),
          in_(std::max({buffer_bytes, already_read.size(), std::size_t{16}})),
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
        for (;;) {
            if (between_frames_) {
                while (unused() < 4 && fill() > 0) {
                }
                if (unused() == 0) return 0;
                if (unused() < 4 || !frame_magic(next()))
                    throw InputError(name_, "data follows the end of the compressed stream");
                between_frames_ = false;
            }
            ZSTD_outBuffer out{dst, n, 0};
            const std::size_t used_before = input_.pos;
            const std::size_t ret = ZSTD_decompressStream(stream_, &out, &input_);
            if (ZSTD_isError(ret)) throw InputError(name_, zstd_problem(ret));
            if (ret == 0) between_frames_ = true;
            if (out.pos > 0) return out.pos;
            if (between_frames_) continue;
            // No output: the decoder wants more input than it has.
            if (unused() == 0 || input_.pos == used_before) {
                if (fill() == 0) throw InputError(name_, "truncated compressed data");
            }
        }
    }

private:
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
};

}  // namespace

std::unique_ptr<ByteSource> make_zstd_decoder(std::unique_ptr<ByteSource> raw,
                                              std::string_view already_read,
                                              std::size_t buffer_bytes, std::string name) {
    return std::make_unique<ZstdDecoder>(std::move(raw), already_read, buffer_bytes,
                                         std::move(name));
}

}  // namespace quelmar::io
