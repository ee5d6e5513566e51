// The PLINK 1 binary fileset: the operand names the .bed; the .bim (one SNP a line) and the
// .fam (one sample a line, the IID in column 2) share its stem. Only the SNP-major .bed is read:
// after its three magic bytes, per SNP in .bim order, a quarter byte per sample in .fam order,
// the lowest bits first; 01 is a missing genotype, two missing alleles.
#include "plink_bed.hpp"

#include "diagnostics.hpp"
#include "file_chunks.hpp"
#include "line_reader.hpp"
#include "settings.hpp"
#include "snp_major.hpp"
#include "snp_major_copy.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_set>
#include <utility>

namespace quelmar {

namespace {

// The first `n` whitespace-separated fields of a line into `out`; how many there were.
std::size_t fields(std::string_view line, std::string_view* out, std::size_t n) {
    std::size_t found = 0, i = 0;
    while (i < line.size() && found < n) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        if (i > start) out[found++] = line.substr(start, i - start);
    }
    return found;
}

// What the lines of a piece of a .fam give: the identifiers (column 2) of the lines that are not
// blank, and the first line that does not give two columns.
struct FamChunk : ChunkBase {
    std::vector<SampleIds::Run> ids;
    long lines = 0;
    long short_line = 0;  // its number from the piece's first line, from 1; 0 for none
};

// Parses whole lines into `c`, up to the first short one.
void parse_fam(std::string_view lines, FamChunk& c) {
    if (c.ids.empty()) c.ids.emplace_back();
    for (std::size_t start = 0; start < lines.size() && c.short_line == 0;) {
        std::size_t nl = lines.find('\n', start);
        if (nl == std::string_view::npos) nl = lines.size();
        const std::string_view line = lines.substr(start, nl - start);
        start = nl + 1;
        ++c.lines;
        std::string_view f[2];
        const std::size_t n = fields(line, f, 2);
        if (n == 0) continue;
        if (n < 2) {
            c.short_line = c.lines;
            break;
        }
        if (c.ids.back().bytes.size() + f[1].size() > std::numeric_limits<std::uint32_t>::max())
            c.ids.emplace_back();
        SampleIds::Run& run = c.ids.back();
        run.bytes.append(f[1]);
        run.ends.push_back(static_cast<std::uint32_t>(run.bytes.size()));
    }
}

// The .fam's chunks are smaller than those of the other inputs: its lines are short, and its
// identifiers are all a chunk keeps.
constexpr std::size_t kFamChunkBytes = 256 * 1024;

[[noreturn]] void short_fam_line(const std::string& fam, long line) {
    throw InputError(fam, line, "a .fam line gives the family and the individual");
}

std::string companion(const std::string& bed, const char* extension) {
    std::string stem = bed;
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".bed") == 0)
        stem.resize(stem.size() - 4);
    return stem + extension;
}

// Opens a companion file, one clear error when it is not there.
std::unique_ptr<LineReader> open_companion(const std::string& bed, const char* extension) {
    const std::string path = companion(bed, extension);
    try {
        return std::make_unique<LineReader>(path);
    } catch (const InputError&) {
        throw InputError(bed, std::string("the PLINK fileset has no ") + extension + " file " +
                                  path + " beside its .bed");
    }
}

// The missing alleles of the four samples of one byte, one per byte of the word.
constexpr std::array<std::uint32_t, 256> kMissing = [] {
    std::array<std::uint32_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        std::uint32_t v = 0;
        for (unsigned k = 0; k < 4; ++k)
            if (((b >> (2 * k)) & 3U) == 1U) v |= 2U << (8 * k);
        t[b] = v;
    }
    return t;
}();

// The missing alleles of samples [begin, end) into missing[begin, end), from the row's bytes
// from sample `begin` on (a multiple of four: four samples a byte).
void missing_of(const char* bytes, std::size_t begin, std::size_t end, std::uint8_t* missing) {
    std::size_t s = begin;
    for (; s + 4 <= end; s += 4, ++bytes) {
        const std::uint32_t v = kMissing[static_cast<unsigned char>(*bytes)];
        std::memcpy(missing + s, &v, 4);
    }
    for (std::size_t t = 0; s < end; ++s, ++t)
        missing[s] = static_cast<std::uint8_t>(
            (kMissing[static_cast<unsigned char>(*bytes)] >> (8 * t)) & 0xFF);
}

// A .bim line's base-pair position (column 4).
std::int64_t bim_position(const LineReader& bim, std::string_view text) {
    std::int64_t pos = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pos);
    if (ec != std::errc() || end != text.data() + text.size())
        throw InputError(bim.name(), bim.line_number(),
                         "the position (column 4) of a .bim line is not a number");
    return pos;
}

// The SNP of a .bim line's six fields. PLINK writes A1 (column 5) as the counted allele, most
// often the ALT of the VCF it came from, and A2 (column 6) as the REF; "0" is an allele it
// does not know.
SnpDescriptor bim_descriptor(const std::string_view* f, std::int64_t pos) {
    SnpDescriptor d;
    d.chrom = f[0];
    d.pos = pos;
    d.id = f[1];
    d.ref = f[5];
    if (f[4] != "0") d.alts.emplace_back(f[4]);
    return d;
}

// The calls of a 2-bit code as allele indices (A2 the REF, allele 0): homozygous A1, missing,
// heterozygous (REF first), homozygous A2.
constexpr std::array<std::array<std::uint8_t, 2>, 4> kBedCalls = {
    {{1, 1}, {kNoAllele, kNoAllele}, {0, 1}, {0, 0}}};

class BedReader final : public GenotypeReader {
public:
    BedReader(const std::string& path, std::unique_ptr<LineReader> in,
              std::optional<GenomicRegion> region)
        : in_(std::move(in)), path_(path), region_(std::move(region)) {
        if (in_->is_standard_input())
            throw InputError(in_->name(),
                             "a .bed read from standard input has no .bim and .fam beside it; "
                             "give the .bed by its name");
        const std::string_view magic = in_->peek(3);
        if (magic.size() < 3 || magic[2] != 0x01)
            throw InputError(in_->name(),
                             "only a SNP-major .bed is read (its third byte is not 01)");
        {
            const std::unique_ptr<LineReader> bim = open_companion(path, ".bim");
            std::string_view line;
            while (bim->next(line)) {
                std::string_view f[6];
                const std::size_t n = fields(line, f, 6);
                if (n == 0) continue;
                if (n < 6)
                    throw InputError(bim->name(), bim->line_number(),
                                     "a .bim line has six columns");
                if (region_ && region_->contains(f[0], bim_position(*bim, f[3]))) {
                    // Runs of kept lines: one for a sorted .bim.
                    if (!kept_.empty() && kept_.back().second == snps_)
                        ++kept_.back().second;
                    else
                        kept_.emplace_back(snps_, snps_ + 1);
                    ++kept_snps_;
                }
                ++snps_;
            }
        }
        if (!region_) kept_snps_ = snps_;
        read_fam(*open_companion(path, ".fam"));
        if (snps_ > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
            ids_.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
            throw InputError(in_->name(), "too many SNPs or samples");
        counts_.declared_individuals = static_cast<int>(ids_.size());
        counts_.snps = static_cast<int>(kept_snps_);
        counts_.first_line = std::to_string(ids_.size());
        samples_ = ids_.size();
        row_ = (samples_ + 3) / 4;
        expected_ = 3 + static_cast<std::uint64_t>(row_) * snps_;
        // A plain regular file is checked now; any other input once it is read.
        if (in_->descriptor_for_reads_at_offsets() >= 0 && in_->stored_bytes() != expected_)
            wrong_size(in_->stored_bytes());
    }

    const std::string& name() const override { return in_->name(); }
    const FileIdentity& identity() const override { return in_->identity(); }
    std::size_t stored_bytes() const override { return in_->stored_bytes(); }
    const DatasetCounts& counts() const override { return counts_; }
    bool places_snps() const override { return true; }

    // The .bim read again, only when names are looked up: nothing per SNP is kept otherwise.
    const std::vector<SnpDescriptor>* snp_descriptors() const override {
        if (descriptors_) return &*descriptors_;
        std::vector<SnpDescriptor> snps;
        snps.reserve(kept_snps_);
        each_line([](std::string_view) {},
                  [&](std::size_t, SnpDescriptor&& d) { snps.push_back(std::move(d)); });
        descriptors_ = std::move(snps);
        return &*descriptors_;
    }

    // The contigs are the .bim's chromosomes, in the order they first come.
    std::optional<SelectedSnps> selected_snps(const SnpSelection& selection) const override {
        SelectedSnps out;
        const std::vector<std::int64_t>& wanted = selection.indices();
        out.snps.reserve(wanted.size());
        std::size_t next = 0;
        std::unordered_set<std::string> seen;
        each_line(
            [&](std::string_view chrom) {
                if (seen.emplace(chrom).second)
                    out.contig_lines.push_back("##contig=<ID=" + std::string(chrom) + ">");
            },
            [&](std::size_t k, SnpDescriptor&& d) {
                if (next == wanted.size() || wanted[next] != static_cast<std::int64_t>(k)) return;
                out.snps.push_back(std::move(d));
                ++next;
            });
        if (next != wanted.size()) throw InputError(name(), "the .bim changed while read");
        return out;
    }

    GenotypeSummary read(const SnpSelection& selection, GenotypeSink& sink,
                         const GenotypeReadOptions& options) override {
        SnpMajorCounts counts(name(), std::move(ids_), selection, sink);
        // Rows too short to cut in pieces are read in blocks of many, as a stream is.
        if (options.selected_copy == nullptr && options.whole_copy == nullptr &&
            counts.pieces() > 1)
            if (const std::unique_ptr<ChunkedFile> file = ChunkedFile::open(*in_)) {
                read_at_offsets(*file, counts);
                return counts.finish();
            }
        const std::size_t samples = counts.samples();
        // The copies read the .bim once more, line by line beside the rows.
        std::optional<SnpMajorCopies> copies;
        std::unique_ptr<LineReader> bim;
        std::vector<std::uint8_t> calls;
        if (options.selected_copy != nullptr || options.whole_copy != nullptr) {
            copies.emplace(name(), counts, counts_.snps, selection, options.selected_copy,
                           options.whole_copy);
            bim = open_companion(path_, ".bim");
            calls.resize(2 * samples);
        }
        auto copy = [&](const char* bytes) {
            std::string_view line, f[6];
            do {
                if (!bim->next(line)) throw InputError(bim->name(), "the .bim changed while read");
            } while (fields(line, f, 6) == 0);
            if (fields(line, f, 6) < 6)
                throw InputError(bim->name(), "the .bim changed while read");
            const std::int64_t pos = bim_position(*bim, f[3]);
            if (region_ && !region_->contains(f[0], pos)) return;
            const long snp = counts.snps_read();
            if (!copies->wants(snp)) return;
            for (std::size_t i = 0; i < samples; ++i) {
                const unsigned code =
                    (unsigned{static_cast<unsigned char>(bytes[i / 4])} >> (2 * (i % 4))) & 3U;
                calls[2 * i] = kBedCalls[code][0];
                calls[2 * i + 1] = kBedCalls[code][1];
            }
            copies->add(snp, bim_descriptor(f, pos), calls);
        };
        std::vector<char> row;  // one SNP's bytes when a piece ends inside it
        row.reserve(row_);
        std::vector<char> piece;
        std::uint64_t seen = 0;
        std::size_t header = 3;
        std::size_t at = 0;  // the .bim line of the next row
        std::size_t run = 0;
        auto decode = [&](const char* bytes) {
            if (copies) copy(bytes);
            const std::size_t snp = at++;
            if (region_) {
                // Outside the region: its bytes are passed over.
                while (run < kept_.size() && kept_[run].second <= snp) ++run;
                if (run == kept_.size() || snp < kept_[run].first) return;
            }
            counts.add_snp(
                [bytes](std::size_t, std::size_t begin, std::size_t end, std::uint8_t* into) {
                    missing_of(bytes + begin / 4, begin, end, into);
                });
        };
        while (in_->read_block(piece)) {
            seen += piece.size();
            if (seen > expected_) wrong_size(seen);
            const char* p = piece.data();
            const char* const end = p + piece.size();
            const std::size_t skip = std::min<std::size_t>(header, piece.size());
            p += skip;
            header -= skip;
            if (row_ == 0) continue;
            if (!row.empty()) {
                const std::size_t take =
                    std::min<std::size_t>(row_ - row.size(), static_cast<std::size_t>(end - p));
                row.insert(row.end(), p, p + take);
                p += take;
                if (row.size() == row_) {
                    decode(row.data());
                    row.clear();
                }
            }
            for (; static_cast<std::size_t>(end - p) >= row_; p += row_) decode(p);
            row.insert(row.end(), p, end);
        }
        if (seen != expected_) wrong_size(seen);
        if (copies) copies->finish();
        return counts.finish();
    }

private:
    // A plain file in chunks on the pool, each parsed where it is read; any other input in one
    // pass.
    void read_fam(LineReader& fam) {
        if (const std::unique_ptr<ChunkedFile> file = ChunkedFile::open(fam)) {
            const ChunkedFile& f = *file;
            long before = 0;  // the lines of the chunks taken
            auto take = [&](FamChunk& c) {
                if (c.short_line != 0) short_fam_line(fam.name(), before + c.short_line);
                before += c.lines;
                for (SampleIds::Run& run : c.ids) ids_.append(std::move(run));
            };
            {
                const RunAhead ahead;
                ChunksInFlight<FamChunk, decltype(take)> in_flight(take, ahead);
                // Every line start may end a chunk: the empty marker is in each line.
                CutFinder cuts(f, "");
                const std::size_t target = std::min(settings().chunk_bytes, kFamChunkBytes);
                for (std::uint64_t begin = 0; begin < f.size();) {
                    const std::uint64_t end =
                        cuts.cut(begin, std::min<std::uint64_t>(begin + target, f.size()));
                    in_flight.start(std::make_unique<FamChunk>(), [&f, begin, end](FamChunk& c) {
                        // About the room the chunk's identifiers take on the benchmark.
                        const auto bytes = static_cast<std::size_t>(end - begin);
                        c.ids.emplace_back();
                        c.ids.back().bytes.reserve(bytes / 2);
                        c.ids.back().ends.reserve(bytes / 16);
                        FileRangeLines lines(f, begin, end);
                        std::string_view text;
                        while (c.short_line == 0 && lines.next_lines(text)) parse_fam(text, c);
                    });
                    begin = end;
                }
                in_flight.take_all();
            }
            f.check_unchanged();
            return;
        }
        FamChunk c;
        std::string_view lines;
        while (c.short_line == 0 && fam.next_lines(lines)) parse_fam(lines, c);
        if (c.short_line != 0) short_fam_line(fam.name(), c.short_line);
        for (SampleIds::Run& run : c.ids) ids_.append(std::move(run));
    }

    // The rows of the SNPs read, each piece of samples read at its offsets in every row by the
    // thread that adds it: no row is copied whole, nor read on one thread. A piece holds at least
    // 64 Ki samples, so each read is of 16 KiB or more.
    void read_at_offsets(const ChunkedFile& file, SnpMajorCounts& counts) const {
        if (row_ == 0) return;
        auto rows = [&](std::size_t first, std::size_t count) {
            counts.add_snps(count, [&](std::size_t j, std::size_t, std::size_t begin,
                                       std::size_t end, std::uint8_t* into) {
                thread_local std::vector<char> bytes;
                const std::size_t from = begin / 4, n = (end + 3) / 4 - from;
                if (bytes.size() < n) bytes.resize(n);
                if (file.read_at(bytes.data(), n, 3 + (first + j) * std::uint64_t{row_} + from) !=
                    n) {
                    file.check_unchanged();
                    wrong_size(file.size());
                }
                missing_of(bytes.data(), begin, end, into);
            });
        };
        if (!region_)
            rows(0, snps_);
        else
            for (const auto& [first, last] : kept_) rows(first, last - first);
        file.check_unchanged();
    }

    // Per .bim line: every(its chromosome), then, for a line in the region, take(k, its
    // descriptor) with k its index among them.
    template <class Every, class Take>
    void each_line(Every&& every, Take&& take) const {
        const std::unique_ptr<LineReader> bim = open_companion(path_, ".bim");
        std::string_view line;
        std::size_t k = 0;
        while (bim->next(line)) {
            std::string_view f[6];
            if (fields(line, f, 6) < 6) continue;  // blank: checked at open
            const std::int64_t pos = bim_position(*bim, f[3]);
            every(f[0]);
            if (region_ && !region_->contains(f[0], pos)) continue;
            take(k++, bim_descriptor(f, pos));
        }
        if (k != kept_snps_) throw InputError(bim->name(), "the .bim changed while read");
    }

    [[noreturn]] void wrong_size(std::uint64_t bytes) const {
        throw InputError(in_->name(), "the .bed holds " + std::to_string(bytes) +
                                          " bytes, but its .bim (" + std::to_string(snps_) +
                                          " SNPs) and .fam (" + std::to_string(samples_) +
                                          " samples) make " + std::to_string(expected_) + " bytes");
    }

    std::unique_ptr<LineReader> in_;
    std::string path_;
    std::optional<GenomicRegion> region_;
    // The .bim lines in the region, as runs [first, last); empty without a region.
    std::vector<std::pair<std::size_t, std::size_t>> kept_;
    std::size_t kept_snps_ = 0;
    mutable std::optional<std::vector<SnpDescriptor>> descriptors_;
    DatasetCounts counts_;
    std::size_t snps_ = 0;  // .bim lines
    SampleIds ids_;
    std::size_t samples_ = 0;
    std::size_t row_ = 0;
    std::uint64_t expected_ = 0;
};

}  // namespace

extern const GenotypeFormat kPlinkBedFormat{
    "PLINK .bed", 2,
    [](std::string_view first) {
        return first.size() >= 2 && first[0] == 0x6c && first[1] == 0x1b;
    },
    [](const std::string& path, std::unique_ptr<LineReader> in,
       const GenotypeOpenOptions& options) -> std::unique_ptr<GenotypeReader> {
        return std::make_unique<BedReader>(path, std::move(in), options.region);
    }};

}  // namespace quelmar
