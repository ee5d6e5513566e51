// A gzip input of one member in a regular file, inflated on the pool's threads
// (parallel_gzip.cpp says how); make_gzip_decoder picks it with more than one thread.
#pragma once

#include "io/byte_source.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quelmar::io {

// Compressed bytes per chunk: about 1.2 MB of text each on the benchmark's pairs files (their
// 16-bit text twice that). quelmarmerge reads its two pairs files at once, each with two chunks
// per thread in flight: at 8 threads 384 KiB kept the run at 320 to 350 MB in all and 1.4 to
// 1.6 s, where 768 KiB took 405 to 420 MB for 1.5 s and 256 KiB 300 MB for 1.9 s.
inline constexpr std::size_t kDefaultGzipChunkBytes = 384u << 10;
// The chunk size, from QUELMAR_GZIP_CHUNK_BYTES when set (tests use small ones).
std::size_t gzip_chunk_bytes();
void set_gzip_chunk_bytes(std::size_t bytes);

// The fewest threads with which make_gzip_decoder uses it: 6, or QUELMAR_GZIP_MIN_THREADS when
// set (tests use 2). Our inflater costs about twice ISA-L's time per byte, so with fewer threads
// the inputs that are read at the same time, each streamed by ISA-L on a thread of its own,
// keep the cores as busy for less work (quelmarmerge on the benchmark's four gzip inputs: 3.7 s
// against 3.0 s at 4 threads, about even at 5, 2.4 s against 3.7 s at 6).
unsigned parallel_gzip_min_threads();
void set_parallel_gzip_min_threads(unsigned threads);

// The decoder for `raw` when it is a regular file by name whose bytes so far (`already_read`)
// are its first and that starts with a valid gzip header and is large enough to gain from it;
// null otherwise, `raw` then left as it was.
std::unique_ptr<ByteSource> make_parallel_gzip_decoder(std::unique_ptr<ByteSource>& raw,
                                                       std::string_view already_read,
                                                       std::size_t buffer_bytes,
                                                       const std::string& name);

// How often, in this process, the decoder was made, and how often it gave its input back to the
// sequential decoder (corrupt or truncated input, data after the member, a member our inflater
// refused): tests check that good files keep to the fast path.
struct ParallelGzipCounts {
    std::uint64_t made = 0;
    std::uint64_t fell_back = 0;
};
ParallelGzipCounts parallel_gzip_counts();

}  // namespace quelmar::io
