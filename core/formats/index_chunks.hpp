// The chunks of a BGZF VCF that may hold a region's records, read from its index (TBI as
// `tabix` writes it, or CSI as `bcftools index -c` does) without loading the whole index: only
// the region's chromosome and the bins that overlap the region are kept. A chunk is a range of
// virtual offsets (a member's offset << 16 | a place in its text) that starts and ends at record
// starts. The chunks may hold records that are not the region's (a reader takes records by their
// positions), never miss one of them, and never overlap.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelmar {

struct IndexChunk {
    std::uint64_t from = 0, to = 0;  // virtual offsets; `to` is not in the chunk
    bool operator==(const IndexChunk&) const = default;
};

struct RegionChunks {
    bool chromosome_known = false;   // the index names the region's chromosome
    std::vector<IndexChunk> chunks;  // in file order
};

// For the 1-based, inclusive region [begin, end] of `chromosome`, as the index at `index_path`
// gives it. Nothing when the index cannot be read as one of the two formats (or is cut short).
std::optional<RegionChunks> region_chunks(const std::string& index_path,
                                          std::string_view chromosome, std::int64_t begin,
                                          std::int64_t end);

}  // namespace quelmar
