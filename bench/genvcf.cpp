// Writes a VCF of N samples and S biallelic SNPs to standard output, GT only, about 5 % of the
// calls missing: the data of the VCF, BCF and .bed rows of bench/run. The SNPs stand STEP bases
// apart (default 10) from position 1000. With DIR SEL K, also the rest of a quelmarmerge run on
// it, under DIR: selection.txt (SEL SNPs, spaced as quelmar-gendata spaces them) and the two
// pairs files, K candidate pairs per sample in the VCF's own alleles (A and G), so that the
// pairs map back to them (the --vcf-output rows).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The pairs file of one run: haplotypes of `len` alleles, K candidate pairs per sample.
void write_pairs(const std::string& path, long n, long len, long k, std::uint64_t x) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::perror(path.c_str());
        std::exit(2);
    }
    std::string out;
    for (long i = 0; i < n; ++i) {
        out += "IND: #s";
        out += std::to_string(i);
        out += '\n';
        for (long c = 0; c < k; ++c) {
            for (int h = 0; h < 2; ++h) {
                for (long j = 0; j < len; ++j) {
                    x ^= x << 13;
                    x ^= x >> 7;
                    x ^= x << 17;
                    out += (x & 1) ? 'G' : 'A';
                }
                out += " , ";
            }
            out += "0.";
            out += std::to_string(1000 + (x >> 20) % 9000);
            out += '\n';
        }
        if (out.size() > (4u << 20)) {
            std::fwrite(out.data(), 1, out.size(), f);
            out.clear();
        }
    }
    std::fwrite(out.data(), 1, out.size(), f);
    if (std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::exit(2);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4 && argc != 6 && argc != 7) {
        std::fputs("usage: quelmar-genvcf N S [STEP] [DIR SEL K]\n", stderr);
        return 2;
    }
    const long n = std::atol(argv[1]);
    const long s = std::atol(argv[2]);
    const long step = argc == 4 || argc == 7 ? std::atol(argv[3]) : 10;
    if (argc >= 6) {
        const int at = argc - 3;
        const std::string dir = argv[at];
        const long sel = std::atol(argv[at + 1]);
        const long k = std::atol(argv[at + 2]);
        std::string list;
        for (long i = 0; i < sel; ++i) {
            if (i > 0) list += ' ';
            list += std::to_string(i * s / sel + (s / sel) / 2 + 1);
        }
        list += '\n';
        std::FILE* f = std::fopen((dir + "/selection.txt").c_str(), "wb");
        if (f == nullptr || std::fputs(list.c_str(), f) < 0 || std::fclose(f) != 0) {
            std::perror(dir.c_str());
            return 2;
        }
        write_pairs(dir + "/global_pairs.txt", n, s, k, 0x2545f4914f6cdd1du);
        write_pairs(dir + "/direct_pairs.txt", n, sel, k, 0x9e3779b97f4a7c15u);
    }
    std::uint64_t x = 0x9e3779b97f4a7c15u;
    std::string line =
        "##fileformat=VCFv4.2\n##contig=<ID=1>\n"
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    for (long i = 0; i < n; ++i) line += "\ts" + std::to_string(i);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    const char* const calls[] = {"0/0", "0/1", "1/1", "0/0"};
    for (long v = 0; v < s; ++v) {
        line = "1\t" + std::to_string(1000 + step * v) + "\trs" + std::to_string(v + 1) +
               "\tA\tG\t.\tPASS\t.\tGT";
        for (long i = 0; i < n; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            line += '\t';
            line += (x % 100) < 5 ? "./." : calls[(x >> 8) & 3];
        }
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    return 0;
}
