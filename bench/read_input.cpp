// Times reading a compressed input as the tools do (LineReader, whole blocks) at a thread
// count: quelmar-read-input THREADS FILE [--write] prints the bytes of text and the seconds;
// with --write the text goes to standard output instead, to compare with zcat's.
#include "line_reader.hpp"
#include "thread_pool.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: quelmar-read-input THREADS FILE [--write]\n");
        return 2;
    }
    quelmar::set_thread_count(static_cast<unsigned>(std::atoi(argv[1])));
    const bool write = argc > 3 && std::strcmp(argv[3], "--write") == 0;
    try {
        const auto start = std::chrono::steady_clock::now();
        quelmar::LineReader in(argv[2]);
        std::vector<char> block;
        unsigned long long bytes = 0;
        while (in.read_block(block)) {
            bytes += block.size();
            if (write && std::fwrite(block.data(), 1, block.size(), stdout) != block.size())
                return 1;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(write ? stderr : stdout, "%llu bytes in %.3f s\n", bytes, seconds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quelmar-read-input: %s\n", e.what());
        return 1;
    }
    return 0;
}
