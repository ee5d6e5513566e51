// Writes a VCF of N samples and S biallelic SNPs to standard output, GT only, about 5 % of the
// calls missing: the data of the VCF, BCF and .bed rows of bench/run. The SNPs stand STEP bases
// apart (default 10) from position 1000.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: quelmar-genvcf N S [STEP]\n", stderr);
        return 2;
    }
    const long n = std::atol(argv[1]);
    const long s = std::atol(argv[2]);
    const long step = argc > 3 ? std::atol(argv[3]) : 10;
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
