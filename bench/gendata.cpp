// quelmar-gendata N S SEL K DIR [SEED]: a synthetic dataset for the benchmark.
//
// N individuals Patient#1.., S SNPs of which SEL are selected (evenly spaced), K candidate pairs
// per individual in each pairs file (global over S SNPs, direct over the SEL selected). About 3 %
// of alleles are missing, and one individual in twenty misses 40 %. Output is formatted by hand
// into large buffers so that a million individuals take seconds, not minutes.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

// A 64-bit xorshift generator. A state of 0 would stay 0 for ever, so the start value must not be
// 0; the + 1 in main turns SEED 0 into state 1.
struct Rng {
    std::uint64_t s;
    std::uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

class Writer {
public:
    // The reserve leaves 64 KiB above the flush threshold, because main checks the size only
    // between individuals and a record may run past it.
    explicit Writer(const std::string& path) : path_(path), f_(std::fopen(path.c_str(), "wb")) {
        if (f_ == nullptr) die(path_);
        buf_.reserve(kFlush + 65536);
    }
    // Writes what is left below the threshold. fclose is checked too, since stdio may hold bytes
    // back until then and a full disk would show only here. Each Writer in main has a scope of its
    // own, so one file is complete before the next is opened.
    ~Writer() {
        flush();
        if (std::fclose(f_) != 0) die(path_);
    }
    std::string& buf() { return buf_; }
    void maybe_flush() {
        if (buf_.size() >= kFlush) flush();
    }

private:
    static constexpr std::size_t kFlush = 4 << 20;
    // Reads errno, so it must be called straight after the call that failed.
    static void die(const std::string& what) {
        std::fprintf(stderr, "quelmar-gendata: %s: %s\n", what.c_str(), std::strerror(errno));
        std::exit(2);
    }
    void flush() {
        if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size())
            die(path_);
        buf_.clear();
    }
    std::string path_;
    std::FILE* f_;
    std::string buf_;
};

// One draw yields 32 bases, two bits each from the low end: a length of 40 takes two draws and
// drops the unused bits of the second. A length of 0 draws nothing.
void haplotype(Rng& rng, std::string& out, long len) {
    static const char kBases[] = "ACGT";
    while (len > 0) {
        std::uint64_t r = rng.next();
        for (int i = 0; i < 32 && len > 0; ++i, --len, r >>= 2) out.push_back(kBases[r & 3]);
    }
}

// Fills the four decimals from the right, so 42 becomes 0.0042. The argument must be below 10000,
// as the digit before the point is fixed.
void probability(std::string& out, unsigned tenthousandths) {
    char d[7] = {'0', '.', 0, 0, 0, 0, 0};
    for (int i = 5; i >= 2; --i, tenthousandths /= 10)
        d[i] = static_cast<char>('0' + tenthousandths % 10);
    out.append(d, 6);
}

// An empty argument needs its own test, as strtol would stop at its end just as after a valid
// number. Zero is accepted.
long arg(const char* s, const char* name) {
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (*s == '\0' || *end != '\0' || v < 0) {
        std::fprintf(stderr, "quelmar-gendata: %s must be a whole number\n", name);
        std::exit(2);
    }
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fputs("usage: quelmar-gendata N S SEL K DIR [SEED]\n", stderr);
        return 2;
    }
    const long n = arg(argv[1], "N");
    const long s = arg(argv[2], "S");
    const long sel = arg(argv[3], "SEL");
    const long k = arg(argv[4], "K");
    const std::string dir = argv[5];
    Rng rng{argc > 6 ? static_cast<std::uint64_t>(arg(argv[6], "SEED")) * 2654435761u + 1
                     : 88172645463325252ull};
    if (sel > s || s == 0) {
        std::fputs("quelmar-gendata: SEL must be at most S, and S above 0\n", stderr);
        return 2;
    }
    // The benchmark's cache folder may not exist yet on a fresh checkout.
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "quelmar-gendata: %s: %s\n", dir.c_str(), ec.message().c_str());
        return 2;
    }

    std::vector<long> picked;  // 0-based, increasing
    // Multiplying before dividing spreads the remainder, and half a step centres each pick: S 10
    // and SEL 3 give 1, 4, 7. With SEL at most S the picks are distinct and below S; with SEL 0
    // the division is not reached.
    for (long i = 0; i < sel; ++i) picked.push_back(i * s / sel + (s / sel) / 2);
    {
        Writer w(dir + "/selection.txt");
        for (long i = 0; i < sel; ++i) {
            if (i) w.buf() += ' ';
            // The file numbers SNPs from 1, so pick 4 is written as 5.
            w.buf() += std::to_string(picked[i] + 1);
        }
        w.buf() += '\n';
    }
    {
        Writer w(dir + "/genotypes.inp");
        w.buf() += std::to_string(n) + "\n" + std::to_string(s) + "\nmarkers\npositions\n";
        for (long p = 1; p <= n; ++p) {
            // Drawn once per individual, so both allele lines share the rate.
            const unsigned missing = (rng.next() % 20 == 0) ? 400 : 30;  // per mille
            w.buf() += "Patient#";
            w.buf() += std::to_string(p);
            w.buf() += '\n';
            for (int line = 0; line < 2; ++line) {
                for (long j = 0; j < s; ++j) {
                    // One draw serves both choices: its remainder by 1000 decides whether the
                    // allele is missing, bits 20 and 21 pick the base.
                    const std::uint64_t r = rng.next();
                    w.buf() += (r % 1000 < missing) ? '?' : "ACGT"[(r >> 20) & 3];
                    w.buf() += (j + 1 < s) ? ' ' : '\n';
                }
            }
            w.maybe_flush();
        }
    }
    // Both files go on with the generator where the genotypes left it, so the order of these
    // blocks is part of what a given SEED produces.
    for (const bool global : {true, false}) {
        Writer w(dir + (global ? "/global_pairs.txt" : "/direct_pairs.txt"));
        const long len = global ? s : sel;
        for (long p = 1; p <= n; ++p) {
            w.buf() += "IND: Patient#";
            w.buf() += std::to_string(p);
            w.buf() += '\n';
            for (long c = 0; c < k; ++c) {
                haplotype(rng, w.buf(), len);
                w.buf() += " , ";
                haplotype(rng, w.buf(), len);
                w.buf() += " , ";
                probability(w.buf(), static_cast<unsigned>(rng.next() % 10000));
                w.buf() += '\n';
            }
            w.maybe_flush();
        }
    }
    return 0;
}
