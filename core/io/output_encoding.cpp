#include "output_encoding.hpp"

#include "thread_pool.hpp"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zstd.h>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

namespace quelmar::io {

OutputEncoding encoding_for(std::string_view path) {
    if (path.ends_with(".gz")) return OutputEncoding::bgzf;
    if (path.ends_with(".zst")) return OutputEncoding::zstd;
    return OutputEncoding::plain;
}

Encoder::~Encoder() = default;

namespace {

// The combined file can be hundreds of MB, and it is compressed on the one thread that writes
// it. ISA-L's level-1 deflate with its CRC-32 compresses several times faster than zlib at its
// fastest level, for files a few percent larger (a 9.1 MB combined file: 0.025 s, 2.03 MB;
// gzip -1: 0.12 s; bgzip -l 1: 0.05 s, 1.95 MB); the same library already inflates the inputs.
class BgzfEncoder final : public Encoder {
public:
    static constexpr std::size_t kBlockText = BgzfBlocks::kBlockText;

    void add(std::string_view in, std::string& out) override {
        if (!held_.empty()) {
            const std::size_t k = std::min(in.size(), kBlockText - held_.size());
            held_.append(in.substr(0, k));
            in.remove_prefix(k);
            if (held_.size() < kBlockText) return;
            blocks_.add(held_, out);
            held_.clear();
        }
        while (in.size() >= kBlockText) {
            blocks_.add(in.substr(0, kBlockText), out);
            in.remove_prefix(kBlockText);
        }
        held_.assign(in);
    }

    void finish(std::string& out) override {
        if (!held_.empty()) blocks_.add(held_, out);
        held_.clear();
        out += BgzfBlocks::end_of_file();
    }

private:
    BgzfBlocks blocks_;
    std::string held_;  // text of the block being filled
};

class ZstdEncoder final : public Encoder {
public:
    static constexpr int kLevel = 3;

    ZstdEncoder() : stream_(ZSTD_createCCtx()) {
        if (stream_ == nullptr) throw std::bad_alloc();
        check(ZSTD_CCtx_setParameter(stream_, ZSTD_c_compressionLevel, kLevel));
        check(ZSTD_CCtx_setParameter(stream_, ZSTD_c_checksumFlag, 1));
    }
    ~ZstdEncoder() override { ZSTD_freeCCtx(stream_); }
    ZstdEncoder(const ZstdEncoder&) = delete;
    ZstdEncoder& operator=(const ZstdEncoder&) = delete;

    // The text goes to the compressor a whole zstd block at a time, so that the frame's bytes
    // do not depend on the sizes of the pieces added.
    void add(std::string_view in, std::string& out) override {
        if (!held_.empty()) {
            const std::size_t k = std::min(in.size(), kChunk - held_.size());
            held_.append(in.substr(0, k));
            in.remove_prefix(k);
            if (held_.size() < kChunk) return;
            compress(held_, ZSTD_e_continue, out);
            held_.clear();
        }
        while (in.size() >= kChunk) {
            compress(in.substr(0, kChunk), ZSTD_e_continue, out);
            in.remove_prefix(kChunk);
        }
        held_.assign(in);
    }

    void finish(std::string& out) override {
        compress(held_, ZSTD_e_end, out);
        held_.clear();
    }

private:
    static constexpr std::size_t kChunk = ZSTD_BLOCKSIZE_MAX;

    static std::size_t check(std::size_t ret) {
        if (ZSTD_isError(ret))
            throw std::runtime_error(std::string("zstd compression failed: ") +
                                     ZSTD_getErrorName(ret));
        return ret;
    }

    void compress(std::string_view text, ZSTD_EndDirective mode, std::string& out) {
        ZSTD_inBuffer input{text.data(), text.size(), 0};
        for (;;) {
            const std::size_t at = out.size();
            const std::size_t room = ZSTD_CStreamOutSize();
            out.resize(at + room);
            ZSTD_outBuffer output{out.data() + at, room, 0};
            const std::size_t left = check(ZSTD_compressStream2(stream_, &output, &input, mode));
            out.resize(at + output.pos);
            // e_continue is done once the input is taken; e_end once nothing is left to flush.
            if (mode == ZSTD_e_end ? left == 0 : input.pos == input.size) return;
        }
    }

    ZSTD_CCtx* stream_;
    std::string held_;
};

}  // namespace

BgzfBlocks::BgzfBlocks() : level_buf_(ISAL_DEF_LVL1_DEFAULT) {}

std::string_view BgzfBlocks::end_of_file() {
    static constexpr char kEndOfFile[28] = {
        '\x1f', '\x8b', '\x08', '\x04', 0,      0, 0, 0, 0, '\xff', '\x06', 0, 'B', 'C',
        '\x02', 0,      '\x1b', 0,      '\x03', 0, 0, 0, 0, 0,      0,      0, 0,   0};
    return {kEndOfFile, sizeof kEndOfFile};
}

void BgzfBlocks::add(std::string_view text, std::string& out) {
    const std::size_t at = out.size();
    out.resize(at + kMaxBlock);
    out.resize(at + put(text, out.data() + at));
}

std::size_t BgzfBlocks::put(std::string_view text, char* dst) {
    static constexpr std::size_t kHeader = 18;
    static constexpr std::size_t kTrailer = 8;
    static constexpr char kHead[kHeader] = {'\x1f', '\x8b', '\x08', '\x04', 0,   0,      0, 0, 0,
                                            '\xff', '\x06', 0,      'B',    'C', '\x02', 0, 0, 0};
    std::memcpy(dst, kHead, kHeader);
    // Raw deflate. Text that does not compress is stored, by ISA-L itself when the room allows
    // it, which a block's room always does (65280 bytes stored take 65285).
    const std::size_t room = kMaxBlock - kHeader - kTrailer;
    isal_zstream zs{};
    isal_deflate_stateless_init(&zs);
    zs.level = 1;
    zs.level_buf = level_buf_.data();
    zs.level_buf_size = static_cast<std::uint32_t>(level_buf_.size());
    zs.gzip_flag = IGZIP_DEFLATE;
    zs.end_of_stream = 1;
    zs.flush = NO_FLUSH;
    zs.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<std::uint32_t>(text.size());
    zs.next_out = reinterpret_cast<std::uint8_t*>(dst + kHeader);
    zs.avail_out = static_cast<std::uint32_t>(room);
    if (isal_deflate_stateless(&zs) != COMP_OK)
        throw std::runtime_error("ISA-L deflate of a BGZF block failed");
    const std::size_t body = room - zs.avail_out;
    const std::size_t block = kHeader + body + kTrailer;
    auto put_le = [](char* p, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    };
    put_le(dst + 16, static_cast<std::uint32_t>(block - 1), 2);
    put_le(dst + kHeader + body,
           crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(text.data()), text.size()), 4);
    put_le(dst + kHeader + body + 4, static_cast<std::uint32_t>(text.size()), 4);
    return block;
}

namespace {

// Blocks compressed by one job: about a megabyte of text, enough to outweigh handing it out.
constexpr std::size_t kBlocksPerPiece = 16;

// Apart in memory: each is filled by a thread of its own.
struct alignas(64) BgzfPiece {
    std::uint64_t first_block = 0;
    std::vector<std::uint32_t> sizes;  // of its blocks, compressed
    std::string text;
    std::string bytes;  // sized once for its most blocks; `used` of them written
    std::size_t used = 0;
};

BgzfBlocks& blocks_of_this_thread() {
    thread_local BgzfBlocks blocks;
    return blocks;
}

}  // namespace

void write_bgzf(std::uint64_t size,
                const std::function<void(std::uint64_t, char*, std::size_t)>& fill,
                const std::vector<std::uint64_t>& marks,
                const std::function<void(std::size_t, std::uint64_t)>& marked,
                const std::function<void(std::string_view)>& write) {
    constexpr std::uint64_t kBlock = BgzfBlocks::kBlockText;
    const std::uint64_t blocks = (size + kBlock - 1) / kBlock;
    const std::uint64_t pieces = (blocks + kBlocksPerPiece - 1) / kBlocksPerPiece;
    std::uint64_t address = 0;
    std::size_t mark = 0;
    auto make = [&](std::uint64_t k, BgzfPiece& piece) {
        piece.first_block = k * kBlocksPerPiece;
        piece.sizes.clear();
        piece.used = 0;
        piece.text.resize(BgzfBlocks::kBlockText);
        piece.bytes.resize(kBlocksPerPiece * BgzfBlocks::kMaxBlock);
        BgzfBlocks& compressor = blocks_of_this_thread();
        for (std::uint64_t b = piece.first_block;
             b < blocks && b < piece.first_block + kBlocksPerPiece; ++b) {
            const std::uint64_t at = b * kBlock;
            const std::size_t n = static_cast<std::size_t>(std::min(kBlock, size - at));
            fill(at, piece.text.data(), n);
            const std::size_t block = compressor.put(std::string_view(piece.text.data(), n),
                                                     piece.bytes.data() + piece.used);
            piece.used += block;
            piece.sizes.push_back(static_cast<std::uint32_t>(block));
        }
    };
    auto take = [&](const BgzfPiece& piece) {
        for (std::size_t i = 0; i < piece.sizes.size(); ++i) {
            const std::uint64_t start = (piece.first_block + i) * kBlock;
            const std::uint64_t end = std::min(start + kBlock, size);
            for (; mark < marks.size() && marks[mark] < end; ++mark)
                marked(mark, address << 16 | (marks[mark] - start));
            address += piece.sizes[i];
        }
        write(std::string_view(piece.bytes.data(), piece.used));
    };
    // Pieces in a ring of two per thread, taken in order. The calling thread, while the piece
    // it takes next is still being made, makes a later one that no worker has started rather
    // than wait: it is one of the threads.
    const std::size_t ring = 2 * std::size_t{thread_count()};
    std::vector<BgzfPiece> slots(ring);
    std::vector<std::shared_ptr<Job>> jobs(ring);
    const WaitForAll wait_for_all{jobs};
    auto take_slot = [&](std::size_t slot) {
        Job& job = *jobs[slot];
        while (thread_count() > 1 && !job.done()) {
            bool helped = false;
            for (std::size_t s = 1; s < ring && !helped; ++s) {
                const std::shared_ptr<Job>& later = jobs[(slot + s) % ring];
                helped = later && later->run_if_waiting();
            }
            if (!helped) break;
        }
        job.wait();
        if (job.error()) std::rethrow_exception(job.take_error());
        jobs[slot].reset();
        take(slots[slot]);
    };
    for (std::uint64_t k = 0; k < pieces; ++k) {
        const std::size_t slot = static_cast<std::size_t>(k % ring);
        if (jobs[slot]) take_slot(slot);
        BgzfPiece* const piece = &slots[slot];
        jobs[slot] = submit([&make, k, piece] { make(k, *piece); });
    }
    for (std::uint64_t k = pieces > ring ? pieces - ring : 0; k < pieces; ++k)
        take_slot(static_cast<std::size_t>(k % ring));
    for (; mark < marks.size(); ++mark) marked(mark, address << 16);
    write(BgzfBlocks::end_of_file());
}

std::unique_ptr<Encoder> make_encoder(OutputEncoding e) {
    switch (e) {
        case OutputEncoding::bgzf: return std::make_unique<BgzfEncoder>();
        case OutputEncoding::zstd: return std::make_unique<ZstdEncoder>();
        case OutputEncoding::plain: break;
    }
    return nullptr;
}

}  // namespace quelmar::io
