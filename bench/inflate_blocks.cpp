// quelmar-inflate-blocks FILE.bgz [REPEATS]: how fast ISA-L and libdeflate inflate the members
// of a BGZF file, on one thread and on several, to choose the library of the BGZF reader.
//
// The whole file is read into memory and cut into members first, so only inflating and checking
// the text is timed. Each member is inflated into a buffer of the worker's own, as the reader
// would hand it on. The variants are run in turn, REPEATS rounds (default 5), and the best time of
// each is kept: the machine is shared and its timings scatter. Before timing, every variant
// inflates the whole file once into one text whose CRC-32 must be the same for all.
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kFixedHeader = 10;
constexpr std::size_t kMaxMember = 65536;

unsigned little16(const unsigned char* p) { return p[0] | static_cast<unsigned>(p[1]) << 8; }
std::uint32_t little32(const unsigned char* p) {
    return p[0] | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16 |
           static_cast<std::uint32_t>(p[3]) << 24;
}

struct Member {
    std::size_t offset = 0;  // in the file
    std::size_t size = 0;    // of the whole member
    std::size_t header = 0;  // bytes before the deflate stream
    std::uint32_t crc = 0;
    std::uint32_t length = 0;     // of its text
    std::size_t text_offset = 0;  // in the text of the whole file
};

// The same members as the reader accepts: a gzip header with only FEXTRA set, whose extra
// field holds "BC" with the member's size less one. Empty when the file is not all such members.
std::vector<Member> split_members(const std::vector<unsigned char>& file, std::size_t& bad_at) {
    std::vector<Member> members;
    std::size_t at = 0;
    std::size_t text = 0;
    while (at < file.size()) {
        const unsigned char* p = file.data() + at;
        const std::size_t avail = file.size() - at;
        bad_at = at;
        if (avail < kFixedHeader + 2 || p[0] != 0x1f || p[1] != 0x8b || p[2] != 8 || p[3] != 0x04)
            return {};
        const std::size_t header = kFixedHeader + 2 + little16(p + kFixedHeader);
        if (avail < header) return {};
        std::size_t size = 0;
        for (std::size_t sub = kFixedHeader + 2; sub + 4 <= header;) {
            const unsigned length = little16(p + sub + 2);
            if (p[sub] == 'B' && p[sub + 1] == 'C' && length == 2 && sub + 6 <= header) {
                size = little16(p + sub + 4) + std::size_t{1};
                break;
            }
            sub += 4 + length;
        }
        if (size < header + 8 || size > avail) return {};
        Member m;
        m.offset = at;
        m.size = size;
        m.header = header;
        m.crc = little32(p + size - 8);
        m.length = little32(p + size - 4);
        if (m.length > kMaxMember) return {};
        m.text_offset = text;
        members.push_back(m);
        text += m.length;
        at += size;
    }
    return members;
}

enum class Method { isal, libdeflate_raw, libdeflate_gzip };

// What one thread needs, made before the clock starts.
struct Worker {
    std::vector<unsigned char> scratch = std::vector<unsigned char>(kMaxMember);
    std::unique_ptr<inflate_state> isal = std::make_unique<inflate_state>();
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    std::size_t bytes = 0;
    std::size_t failures = 0;

    Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() { libdeflate_free_decompressor(decompressor); }
};

// Inflates one member into `out` and checks its text as the reader does: the whole stream used,
// exactly ISIZE bytes made, and their CRC-32.
bool inflate_member(Method method, const unsigned char* file, const Member& m, unsigned char* out,
                    Worker& w) {
    const unsigned char* p = file + m.offset;
    const std::size_t stream = m.size - m.header - 8;
    std::size_t used = 0;
    std::size_t made = 0;
    switch (method) {
        case Method::isal: {
            inflate_state& st = *w.isal;
            isal_inflate_init(&st);
            st.next_in = const_cast<std::uint8_t*>(p + m.header);
            st.avail_in = static_cast<std::uint32_t>(stream);
            st.next_out = out;
            st.avail_out = m.length;
            st.crc_flag = ISAL_DEFLATE;
            const int ret = isal_inflate_stateless(&st);
            return ret == ISAL_DECOMP_OK && st.block_state == ISAL_BLOCK_FINISH &&
                   st.avail_out == 0 && st.avail_in == 0 &&
                   crc32_gzip_refl(0, out, m.length) == m.crc;
        }
        case Method::libdeflate_raw:
            return libdeflate_deflate_decompress_ex(w.decompressor, p + m.header, stream, out,
                                                    m.length, &used, &made) == LIBDEFLATE_SUCCESS &&
                   used == stream && made == m.length &&
                   libdeflate_crc32(0, out, m.length) == m.crc;
        case Method::libdeflate_gzip:
            // Checks the CRC-32 and ISIZE of the member itself.
            return libdeflate_gzip_decompress_ex(w.decompressor, p, m.size, out, m.length, &used,
                                                 &made) == LIBDEFLATE_SUCCESS &&
                   used == m.size && made == m.length;
    }
    return false;
}

void inflate_share(Method method, const std::vector<unsigned char>& file,
                   const std::vector<Member>& members, std::size_t first, std::size_t step,
                   unsigned char* whole_text, Worker& w) {
    for (std::size_t i = first; i < members.size(); i += step) {
        const Member& m = members[i];
        unsigned char* out = whole_text ? whole_text + m.text_offset : w.scratch.data();
        if (inflate_member(method, file.data(), m, out, w))
            w.bytes += m.length;
        else
            ++w.failures;
    }
}

struct Outcome {
    double seconds = 0;
    std::size_t bytes = 0;
    std::size_t failures = 0;
};

// Inflates every member, on this thread when `threads` is 0, else dealt in turn to that many new
// threads. Into `whole_text` at each member's place when given, else into each worker's scratch.
Outcome inflate_all(Method method, unsigned threads, const std::vector<unsigned char>& file,
                    const std::vector<Member>& members, unsigned char* whole_text) {
    const unsigned workers_wanted = std::max(threads, 1u);
    std::vector<std::unique_ptr<Worker>> workers;
    for (unsigned t = 0; t < workers_wanted; ++t) workers.push_back(std::make_unique<Worker>());
    const auto start = std::chrono::steady_clock::now();
    if (threads == 0) {
        inflate_share(method, file, members, 0, 1, whole_text, *workers[0]);
    } else {
        std::vector<std::thread> running;
        for (unsigned t = 0; t < threads; ++t)
            running.emplace_back(inflate_share, method, std::cref(file), std::cref(members),
                                 std::size_t{t}, std::size_t{threads}, whole_text,
                                 std::ref(*workers[t]));
        for (std::thread& th : running) th.join();
    }
    const auto stop = std::chrono::steady_clock::now();
    Outcome o;
    o.seconds = std::chrono::duration<double>(stop - start).count();
    for (const auto& w : workers) {
        o.bytes += w->bytes;
        o.failures += w->failures;
    }
    return o;
}

struct Variant {
    const char* name;
    Method method;
    unsigned threads;  // 0: on the main thread
    std::vector<double> seconds;
};

bool read_file(const char* path, std::vector<unsigned char>& bytes) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    if (size < 0) return false;
    bytes.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    return static_cast<bool>(in.read(reinterpret_cast<char*>(bytes.data()), size));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: quelmar-inflate-blocks FILE.bgz [REPEATS]\n");
        return 2;
    }
    int repeats = 5;
    if (argc == 3) {
        char* end = nullptr;
        const long r = std::strtol(argv[2], &end, 10);
        if (*end != '\0' || r < 1 || r > 1000) {
            std::fprintf(stderr, "quelmar-inflate-blocks: REPEATS must be 1 to 1000\n");
            return 2;
        }
        repeats = static_cast<int>(r);
    }
    std::vector<unsigned char> file;
    if (!read_file(argv[1], file)) {
        std::fprintf(stderr, "quelmar-inflate-blocks: %s: cannot read\n", argv[1]);
        return 2;
    }
    std::size_t bad_at = 0;
    const std::vector<Member> members = split_members(file, bad_at);
    if (members.empty()) {
        std::fprintf(stderr, "quelmar-inflate-blocks: %s: not a BGZF member at byte %zu\n", argv[1],
                     bad_at);
        return 2;
    }
    const std::size_t text_bytes = members.back().text_offset + members.back().length;
    std::printf("%s: %zu bytes, %zu members, %zu bytes of text; libdeflate %s; %d rounds\n",
                argv[1], file.size(), members.size(), text_bytes, LIBDEFLATE_VERSION_STRING,
                repeats);

    std::vector<Variant> variants = {
        {"isal", Method::isal, 0, {}},
        {"libdeflate", Method::libdeflate_raw, 0, {}},
        {"libdeflate gzip", Method::libdeflate_gzip, 0, {}},
    };
    for (unsigned n : {1u, 2u, 4u, 8u}) {
        variants.push_back({"isal", Method::isal, n, {}});
        variants.push_back({"libdeflate", Method::libdeflate_raw, n, {}});
    }

    // Every variant must make the same text: the whole of it, each member in its place.
    std::vector<unsigned char> whole(text_bytes);
    std::uint32_t first_crc = 0;
    for (std::size_t v = 0; v < variants.size(); ++v) {
        std::fill(whole.begin(), whole.end(), static_cast<unsigned char>(0));
        const Outcome o =
            inflate_all(variants[v].method, variants[v].threads, file, members, whole.data());
        const std::uint32_t crc = crc32_gzip_refl(0, whole.data(), whole.size());
        const std::uint32_t crc_again = libdeflate_crc32(0, whole.data(), whole.size());
        if (o.failures != 0 || o.bytes != text_bytes || crc != crc_again ||
            (v > 0 && crc != first_crc)) {
            std::fprintf(stderr,
                         "quelmar-inflate-blocks: %s on %u threads: %zu members failed, %zu "
                         "bytes, crc %08x/%08x\n",
                         variants[v].name, variants[v].threads, o.failures, o.bytes,
                         static_cast<unsigned>(crc), static_cast<unsigned>(crc_again));
            return 1;
        }
        if (v == 0) first_crc = crc;
    }
    whole = {};
    std::printf("all %zu variants: %zu bytes of text, CRC-32 %08x\n", variants.size(), text_bytes,
                static_cast<unsigned>(first_crc));

    // Rounds start one variant further on, so none always runs first after a rest.
    for (int round = 0; round < repeats; ++round) {
        for (std::size_t k = 0; k < variants.size(); ++k) {
            Variant& var = variants[(k + static_cast<std::size_t>(round)) % variants.size()];
            const Outcome o = inflate_all(var.method, var.threads, file, members, nullptr);
            if (o.failures != 0 || o.bytes != text_bytes) {
                std::fprintf(stderr, "quelmar-inflate-blocks: %s on %u threads: %zu failed\n",
                             var.name, var.threads, o.failures);
                return 1;
            }
            var.seconds.push_back(o.seconds);
        }
    }

    std::printf(
        "\n| variant | threads | best s | median s | MB/s of text (best) | speed vs isal |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (Variant& var : variants) std::sort(var.seconds.begin(), var.seconds.end());
    for (const Variant& var : variants) {
        double isal_best = 0;
        for (const Variant& other : variants)
            if (other.method == Method::isal && other.threads == var.threads)
                isal_best = other.seconds.front();
        const double best = var.seconds.front();
        const double median = var.seconds[var.seconds.size() / 2];
        const std::string threads = var.threads == 0 ? "main" : std::to_string(var.threads);
        std::printf("| %s | %s | %.4f | %.4f | %.0f | %.2fx |\n", var.name, threads.c_str(), best,
                    median, static_cast<double>(text_bytes) / best / 1e6, isal_best / best);
    }
    return 0;
}
