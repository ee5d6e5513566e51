// A region of a BGZF VCF or a BCF read through the index beside the file (FILE.tbi or
// FILE.csi, as `tabix` and `bcftools index` write them): only the BGZF blocks that hold records
// of the region are read, so that a region of a genome-sized file costs what the region holds.
// The index gives every record that overlaps the region, a deletion that starts before it too;
// the reader still takes a record by its position alone (GenomicRegion::contains), so that an
// indexed and a streamed reading take the same SNPs.
#pragma once

#include "genomic_region.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct htsFile;
struct bcf1_t;
struct hts_itr_t;

namespace quelmar {

class IndexedRegion {
public:
    enum class Kind { vcf, bcf };

    // The index beside `path` (its diagnostics naming it `name`), when one can be used: none
    // when there is no index or the file is not BGZF. An index older than the file, or one that
    // cannot be read, is not used either (one warning): its offsets may no longer be those of
    // the records, and streaming is always right. A BCF's index numbers the chromosomes as its
    // header does: `bcf_rid` is the region's (-1: not in the header).
    static std::unique_ptr<IndexedRegion> find(const std::string& path, const std::string& name,
                                               Kind kind, const GenomicRegion& region,
                                               int bcf_rid = -1);
    ~IndexedRegion();
    IndexedRegion(const IndexedRegion&) = delete;
    IndexedRegion& operator=(const IndexedRegion&) = delete;

    // One reading of the records the index gives for the region, in file order; on several
    // threads when `threads`. Throws InputError for damaged data.
    class Pass {
    public:
        ~Pass();
        Pass(Pass&& o) noexcept;
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        // A VCF's next record line (no line end), valid until the next call.
        bool next_line(std::string_view& line);
        // A BCF's next record, unpacked as bcf_read leaves it.
        bool next_record(bcf1_t* record);

    private:
        friend class IndexedRegion;
        Pass(const IndexedRegion& index, bool threads);
        [[noreturn]] void damaged() const;
        bool next_chunk_line(std::string_view& line);
        bool outside_region(std::string_view line) const;

        const IndexedRegion* index_;
        htsFile* file_ = nullptr;
        hts_itr_t* itr_ = nullptr;  // null: the region's chromosome has no record
        struct Text;
        std::unique_ptr<Text> text_;
        bool keeping_ = false;  // this pass keeps the lines it reads for the next ones
        std::size_t kept_ = 0;  // served from the lines kept: the next one's number
        bool from_kept_ = false;
    };
    Pass pass(bool threads) const { return Pass(*this, threads); }

private:
    struct Handles;
    IndexedRegion(std::string path, std::string name, Kind kind, const GenomicRegion& region,
                  std::unique_ptr<Handles> handles);

    // A VCF region's lines, kept by its first pass when they fit in kKeptBytes, so that the
    // passes after it (the records are counted, then read) neither open the file nor parse the
    // index's blocks again: a small region's run is mostly that.
    static constexpr std::size_t kKeptBytes = std::size_t{4} << 20;
    struct Kept {
        std::string bytes;
        std::vector<std::size_t> ends;
        bool whole = false;    // every line of the region is there
        bool dropped = false;  // they did not fit: every pass reads the file
        bool started = false;  // a pass keeps them, or has
    };
    mutable Kept kept_;

    std::string path_, name_;
    Kind kind_;
    GenomicRegion region_;
    std::unique_ptr<Handles> handles_;
};

}  // namespace quelmar
