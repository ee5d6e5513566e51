// Raw deflate decoding of our own, for inflating one gzip member on several threads: it can
// start at any block of a stream, even without the 32 KiB of text before it, and stops at block
// boundaries, which ISA-L's inflate does not offer.
//
// Without the text before, the output is 16-bit: a back-reference into that unknown window
// gives a marker naming the window's byte, resolved once the window is known. Once the last
// 32 KiB produced hold no marker, the output goes on in bytes, so a chunk's text stays small.
//
// It is stricter than ISA-L, never looser: whatever it accepts, ISA-L accepts and inflates to the
// same bytes (fuzz/targets.cpp checks it), so a caller can fall back to ISA-L on any refusal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace quelmar::io::deflate {

inline constexpr std::size_t kWindow = 32768;
// Input is read 8 bytes at a time: the buffer needs this many readable bytes after its end.
inline constexpr std::size_t kInputPadding = 16;
// A 16-bit output value at or above this stands for the byte (value - kMarker) of the 32 KiB
// window before the start, 0 being the oldest.
inline constexpr std::uint16_t kMarker = 0x8000;

enum class Stop {
    boundary,     // a block ends at or after the bit asked for, or past the soft output limit
    final_block,  // the last block of the stream ended
    error,        // invalid deflate data
    need_input,   // the input ended inside a block
    too_big,      // the output reached the hard limit inside a block
};

struct HuffmanTable;

// Memory for 16-bit output, not cleared when allocated (it is written before it is read).
struct WideBuffer {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;  // in bytes
};

class Inflater {
public:
    Inflater();
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Decoding starts at bit `start_bit` of `data` (`size` bytes, and kInputPadding more that
    // may be read). The window is either known (`window`, up to 32 KiB; empty at the start of a
    // stream) or unknown.
    void start_known(const std::uint8_t* data, std::size_t size, std::uint64_t start_bit,
                     std::string_view window);
    void start_unknown(const std::uint8_t* data, std::size_t size, std::uint64_t start_bit);

    // The text expected, for the first allocation of the output (after a start: its buffers are
    // taken out with the text).
    void expect_text(std::size_t bytes) { expected_text_ = bytes; }

    // Decodes whole blocks until the next block would start at or after `stop_bit`, the final
    // block has ended, or a block has ended with at least `soft_limit` bytes of text out.
    // `hard_limit` bounds the output's memory in bytes, inside a block too.
    Stop run(std::uint64_t stop_bit, std::size_t soft_limit, std::size_t hard_limit);

    // Where decoding stopped: the start of the next block, or the end of the final one.
    std::uint64_t bit_position() const { return pos_ * 8 - count_; }
    // The text: the wide values first (markers and bytes as 16-bit values, 2 bytes each in host
    // order; none when the window was known), then the narrow bytes.
    std::size_t wide_size() const { return wide_n_; }
    const char* wide_data() const { return wide_.bytes.get(); }
    // narrow_data()[0, narrow_size()): a known window given is not in it.
    const char* narrow_data() const { return narrow_.data() + narrow_begin_; }
    std::size_t narrow_size() const { return narrow_n_ - narrow_begin_; }
    // The two taken out: the wide values' memory (2 bytes a value), the narrow one as a vector
    // of exactly its text (moved when no window precedes it). The inflater must be started
    // again after. give_wide() hands it memory to reuse for the wide values.
    WideBuffer take_wide();
    void give_wide(WideBuffer buffer);
    std::vector<char> take_narrow();
    std::size_t text_size() const { return wide_n_ + narrow_size(); }

private:
    template <bool Wide>
    Stop huffman_block(const HuffmanTable& lit, const HuffmanTable& dist, std::size_t hard_limit);
    template <bool Wide>
    Stop stored_block(std::size_t hard_limit);
    Stop dynamic_tables();
    bool grow(std::size_t need, std::size_t hard_limit);
    void switch_to_narrow();

    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t pos_ = 0;  // bytes loaded into the bit buffer
    std::uint64_t buf_ = 0;
    unsigned count_ = 0;  // bits held in buf_
    bool wide_mode_ = false;
    WideBuffer wide_;  // 2 bytes a value
    std::size_t wide_n_ = 0;
    std::size_t last_marker_end_ = 0;  // wide_ index after the last marker written
    std::vector<char> narrow_;
    std::size_t narrow_n_ = 0;
    std::size_t narrow_begin_ = 0;
    std::size_t expected_text_ = 0;
    std::unique_ptr<HuffmanTable> lit_;
    std::unique_ptr<HuffmanTable> dist_;
};

// The first bit in [from, until) of `data` (`size` bytes and kInputPadding more) at which a
// dynamic-Huffman block header starts whose codes are all valid; `until` when there is none.
// Without `final_too`, only headers of blocks that are not the last are looked for: half the
// offsets to try, for a caller that can do without the last block (it is inflated in order).
std::uint64_t find_block_start(const std::uint8_t* data, std::size_t size, std::uint64_t from,
                               std::uint64_t until, bool final_too = true);

// Turns `n` 16-bit values (at `wide`, 2 bytes each) into bytes at `out`, markers through the
// `window_size` (at most kWindow) bytes at `window` that precede them in the stream; false when
// a marker names a byte before the start of the stream. `out` may be `wide` itself.
bool resolve(const char* wide, std::size_t n, const char* window, std::size_t window_size,
             char* out);

}  // namespace quelmar::io::deflate
