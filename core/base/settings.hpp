// The process's tuning: how many threads a run uses, how its inputs are cut for them and which
// paths the kernels take; never what is printed.
//
// One object for the process, as the pool it sizes is one: the QUELMAR_* variables of the
// environment are read into it once, on its first use (this file is the only reader of the
// environment), and --threads then sets its thread count before any input is opened. Each
// reader takes what it needs from it as it starts, rather than through every call between the
// tool and the reader, which would carry it through every format's interface for the sake of
// the tests alone. Tests, the fuzz targets and the benchmark change it only while no run is
// under way (qtest::SettingsGuard puts it back).
#pragma once

#include <cstddef>

namespace quelmar {

// On the benchmark at 8 threads, 1 MiB is as fast as 2 and 4 MiB, with the least memory in
// flight (two chunks per thread).
inline constexpr std::size_t kDefaultChunkBytes = 1024 * 1024;
// Compressed bytes per chunk: about 1.2 MB of text each on the benchmark's pairs files (their
// 16-bit text twice that). quelmarmerge reads its two pairs files at once, each with two chunks
// per thread in flight: at 8 threads 384 KiB kept the run at 320 to 350 MB in all and 1.4 to
// 1.6 s, where 768 KiB took 405 to 420 MB for 1.5 s and 256 KiB 300 MB for 1.9 s.
inline constexpr std::size_t kDefaultGzipChunkBytes = 384u << 10;
// Our inflater costs about twice ISA-L's time per byte, so with fewer threads the inputs that
// are read at the same time, each streamed by ISA-L on a thread of its own, keep the cores as
// busy for less work (quelmarmerge on the benchmark's four gzip inputs: 3.7 s against 3.0 s at
// 4 threads, about even at 5, 2.4 s against 3.7 s at 6).
inline constexpr unsigned kDefaultParallelGzipMinThreads = 6;
// The memory in which the written inputs turn a SNP-major input's calls around.
inline constexpr std::size_t kDefaultSpoolBytes = std::size_t{64} << 20;

struct Settings {
    // --threads: the threads a run may use, the calling one among them (core/base/thread_pool).
    unsigned threads = 1;
    // QUELMAR_CHUNK_BYTES: the size of the chunks the chunked readers cut an input into
    // (core/io/file_chunks); tests cut small files into many with small ones.
    std::size_t chunk_bytes = kDefaultChunkBytes;
    // QUELMAR_GZIP_CHUNK_BYTES: the compressed bytes of a chunk of one gzip member inflated on
    // several threads (core/io/parallel_gzip).
    std::size_t gzip_chunk_bytes = kDefaultGzipChunkBytes;
    // QUELMAR_GZIP_MIN_THREADS: the fewest threads with which a gzip member is inflated on
    // several (at most 1024 from the environment); tests use 2.
    unsigned parallel_gzip_min_threads = kDefaultParallelGzipMinThreads;
    // QUELMAR_SPOOL_BYTES: the calls of the samples read back at once from the spool of
    // --global-input, a quarter of it for a block of SNPs being written
    // (core/formats/snp_major_copy); tests reach several blocks with small inputs.
    std::size_t spool_bytes = kDefaultSpoolBytes;
    // Whether the kernels may take their AVX2 paths where the processor has AVX2
    // (core/base/kernels); the kernel test turns them off to check the SSE2 paths.
    bool avx2_allowed = true;
};

// The defaults, with each QUELMAR_* variable that is set to a positive whole number instead.
Settings settings_from_environment();

const Settings& settings();
// Replaces the settings; a size or count of 0 stands for its default, a thread count of 0
// for 1.
void set_settings(const Settings& s);

// One setting at a time, as set_settings.
void set_thread_count(unsigned n);
void set_chunk_bytes(std::size_t bytes);
void set_gzip_chunk_bytes(std::size_t bytes);
void set_parallel_gzip_min_threads(unsigned threads);
void set_spool_bytes(std::size_t bytes);
void allow_avx2(bool allowed);

inline unsigned thread_count() { return settings().threads; }

}  // namespace quelmar
