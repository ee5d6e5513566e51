// A gzip input of one member in a regular file, inflated on the pool's threads
// (parallel_gzip.cpp says how); make_gzip_decoder picks it with more than one thread.
#pragma once

#include "byte_source.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quelmar::io {

// The compressed bytes of a chunk are settings().gzip_chunk_bytes; make_gzip_decoder uses it
// from settings().parallel_gzip_min_threads threads on (core/base/settings says why).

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
