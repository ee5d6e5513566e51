// VCF text is read through the project's LineReader (gzip and BGZF inflated on its threads)
// and its GT fields parsed here: htslib's record parser is slow at a million samples. htslib
// reads the dictionaries of both headers (the sample names are split here, its parse of them
// being slow too) and the records of a BCF, whose GT values are widened here as its
// bcf_get_genotypes widens them. Each allele of a call counts as one allele, '.' as one
// missing allele; a haploid call counts as its allele twice; a record without GT is missing
// for every sample.
//
// The SNP count is part of the counts read before the selection, and neither format states it,
// so a file's records are counted in a first pass (over the LineReader, which also checks the
// BGZF blocks of a BCF before htslib reads them on its threads): a stream is read from our copy
// of it (GenotypeFormat::reads_a_file).
#include "vcf_file.hpp"

#include "bytes.hpp"
#include "diagnostics.hpp"
#include "genotype_file.hpp"
#include "indexed_region.hpp"
#include "line_reader.hpp"
#include "snp_major.hpp"
#include "snp_major_copy.hpp"
#include "thread_pool.hpp"

#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/hts_log.h>
#include <htslib/kstring.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

namespace quelmar {

namespace {

void quiet_htslib() { hts_set_log_level(HTS_LOG_OFF); }

// The counted warnings of one file, reported in this order.
struct CallTallies {
    explicit CallTallies(const std::string& file)
        : haploid(file,
                  [](long n, const std::string& first) {
                      return counted(n, "haploid call counts", "haploid calls count") +
                             " as its allele twice (the first: " + first + ")";
                  }),
          half(file,
               [](long n, const std::string& first) {
                   return counted(n, "call has", "calls have") +
                          " one allele missing of two (the first: " + first + ")";
               }),
          no_gt(file, [](long n, const std::string& first) {
              return counted(n, "record has", "records have") +
                     " no GT field, so every sample is missing there (the first: " + first + ")";
          }) {}
    void report() const { report_in_order({&haploid, &half, &no_gt}); }
    WarningTally haploid, half, no_gt;
};

std::string variant_name(std::string_view chrom, std::string_view pos, std::string_view id) {
    if (!id.empty() && id != ".") return std::string(id);
    return std::string(chrom) + ":" + std::string(pos);
}

struct HeaderDeleter {
    void operator()(bcf_hdr_t* h) const { bcf_hdr_destroy(h); }
};
using Header = std::unique_ptr<bcf_hdr_t, HeaderDeleter>;

std::vector<std::string> sample_names(const bcf_hdr_t* h, const std::string& file) {
    const int n = bcf_hdr_nsamples(h);
    if (n <= 0) throw InputError(file, "the file has no samples, so no individual to count");
    std::vector<std::string> ids;
    ids.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) ids.emplace_back(h->samples[i]);
    return ids;
}

// The contig lines of a header, as htslib formats them.
std::vector<std::string> contig_lines(const bcf_hdr_t* h) {
    std::vector<std::string> lines;
    kstring_t text = KS_INITIALIZE;
    for (int i = 0; i < h->nhrec; ++i) {
        if (h->hrec[i]->type != BCF_HL_CTG) continue;
        text.l = 0;
        if (bcf_hrec_format(h->hrec[i], &text) != 0) continue;
        std::string_view line(text.s, text.l);
        while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        lines.emplace_back(line);
    }
    ks_free(&text);
    return lines;
}

// The sample names of a #CHROM line, the text past its FORMAT column: split at every tab, in
// pieces on several threads when it is long (a million names took 30 ms on one).
std::vector<std::string> split_samples(std::string_view text) {
    const std::size_t size = text.size();
    const std::size_t count =
        size >= (std::size_t{1} << 20) && thread_count() > 1 ? std::min(thread_count(), 32U) : 1;
    // Piece k: the names that start in [from[k], from[k + 1]).
    std::vector<std::size_t> from(count + 1, size + 1);
    from[0] = 0;
    for (std::size_t k = 1; k < count; ++k) {
        const std::size_t tab = text.find('\t', std::max(from[k - 1], size * k / count));
        if (tab == std::string_view::npos) break;
        from[k] = tab + 1;
    }
    std::vector<std::size_t> first(count + 1, 0);
    auto tabs = [&](std::size_t k) {
        if (from[k] >= from[k + 1]) return;
        const std::size_t end = std::min(from[k + 1] - 1, size);
        first[k + 1] = 1 + static_cast<std::size_t>(
                               std::count(text.begin() + static_cast<std::ptrdiff_t>(from[k]),
                                          text.begin() + static_cast<std::ptrdiff_t>(end), '\t'));
    };
    auto run = [&](auto& body) {
        if (count == 1)
            body(0);
        else
            run_in_order(count, body);
    };
    run(tabs);
    for (std::size_t k = 0; k < count; ++k) first[k + 1] += first[k];
    std::vector<std::string> names(first[count]);
    auto fill = [&](std::size_t k) {
        std::size_t at = from[k];
        for (std::size_t i = first[k]; i < first[k + 1]; ++i) {
            std::size_t tab = text.find('\t', at);
            if (tab == std::string_view::npos) tab = size;
            names[i].assign(text.data() + at, tab - at);
            at = tab + 1;
        }
    };
    run(fill);
    return names;
}

// A #CHROM line's columns up to INFO, appended to `header` (what htslib is given: its own
// parse of the header took a quarter second over a million samples), and its sample names.
std::vector<std::string> split_chrom_line(std::string_view line, std::string& header) {
    std::size_t start = 0, eighth = line.size();
    for (int column = 0; column < 9 && start <= line.size(); ++column) {
        const std::size_t tab = line.find('\t', start);
        start = tab == std::string_view::npos ? line.size() + 1 : tab + 1;
        if (column == 7) eighth = std::min(start - 1, line.size());
    }
    header.append(line.substr(0, eighth)).push_back('\n');
    if (start > line.size()) return {};
    return split_samples(line.substr(start));
}

DatasetCounts counts_of(std::size_t samples, long records, const std::string& file) {
    if (records > std::numeric_limits<int>::max()) throw InputError(file, "too many records");
    DatasetCounts c;
    c.declared_individuals = static_cast<int>(samples);
    c.snps = static_cast<int>(records);
    c.first_line = std::to_string(samples);
    return c;
}

// Whether a region read through an index holds enough calls for htslib's threads to pay for
// their start: a few blocks inflate faster on the calling thread.
bool many_calls(const DatasetCounts& counts, std::size_t samples) {
    constexpr std::int64_t kCalls = std::int64_t{1} << 22;
    return std::int64_t{counts.snps} * static_cast<std::int64_t>(samples) >= kCalls;
}

// ---- VCF text ------------------------------------------------------------------------------

bool is_data(std::string_view line) { return !line.empty() && line[0] != '#'; }

// The first `n` tab-separated columns of a record into `col`; how many there were.
int columns(std::string_view line, std::string_view* col, int n) {
    int found = 0;
    for (std::size_t start = 0; found < n && start <= line.size(); ++found) {
        std::size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) tab = line.size();
        col[found] = line.substr(start, tab - start);
        start = tab + 1;
    }
    return found;
}

// The record lines of one pass: the file streamed past its header, or the region's records
// through the index, whose lines are not numbered (0).
class RecordLines {
public:
    RecordLines(LineReader& in, long header_lines) : in_(&in), header_lines_(header_lines) {}
    RecordLines(const IndexedRegion& index, bool threads) : pass_(index.pass(threads)) {}
    bool next(std::string_view& line) {
        if (pass_) return pass_->next_line(line);
        while (in_->next(line))
            if (in_->line_number() > header_lines_ && is_data(line)) return true;
        return false;
    }
    long line_number() const { return pass_ ? 0 : in_->line_number(); }

private:
    LineReader* in_ = nullptr;
    long header_lines_ = 0;
    std::optional<IndexedRegion::Pass> pass_;
};

// The lines that are records (not empty, not starting with '#'; the header's lines all start
// with it), found in the text as it comes: lines a million samples long are not copied whole.
long data_lines(LineReader& in) {
    long records = 0;
    bool line_start = true;  // the next byte starts a line
    std::vector<char> block;
    while (in.read_block(block)) {
        const char* p = block.data();
        const char* const end = p + block.size();
        while (p < end) {
            if (line_start && *p != '#' && *p != '\n') ++records;
            line_start = false;
            const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
            if (nl == nullptr) break;
            p = static_cast<const char*>(nl) + 1;
            line_start = true;
        }
    }
    return records;
}

// A record's POS; throws naming the line when it is not a number.
std::int64_t record_pos(const std::string& file, long at, std::string_view line,
                        std::string_view& chrom) {
    std::string_view col[2];
    std::int64_t pos = 0;
    const bool two = columns(line, col, 2) == 2;
    const auto [end, ec] = std::from_chars(col[1].data(), col[1].data() + col[1].size(), pos);
    if (!two || ec != std::errc() || end != col[1].data() + col[1].size())
        throw InputError(file, at, "the POS of a record is not a number");
    chrom = col[0];
    return pos;
}

// A record's SNP (CHROM, POS, ID, REF, ALT), of a line whose POS is `pos`.
SnpDescriptor record_descriptor(const std::string& file, long at, std::string_view line,
                                std::int64_t pos) {
    std::string_view col[5];
    if (columns(line, col, 5) < 5) throw InputError(file, at, "a record has fewer than 8 columns");
    SnpDescriptor d;
    d.chrom = col[0];
    d.pos = pos;
    d.id = col[2];
    d.ref = col[3];
    for (std::size_t start = 0; col[4] != "." && start <= col[4].size();) {
        std::size_t comma = col[4].find(',', start);
        if (comma == std::string_view::npos) comma = col[4].size();
        d.alts.emplace_back(col[4].substr(start, comma - start));
        start = comma + 1;
    }
    return d;
}

// Where GT stands among a record's FORMAT keys; -1 when it has none.
int gt_key(std::string_view format) {
    int k = 0;
    for (std::size_t i = 0, start = 0; i <= format.size(); ++i)
        if (i == format.size() || format[i] == ':') {
            if (format.substr(start, i - start) == "GT") return k;
            ++k;
            start = i + 1;
        }
    return -1;
}

// Per sample of a record already read (each call of one or two alleles), the allele indices of
// its call in the call's order, kNoAllele for '.' and for a sample without GT; a haploid call
// twice.
void record_calls(std::string_view line, std::vector<std::uint8_t>& calls) {
    std::fill(calls.begin(), calls.end(), kNoAllele);
    std::size_t i = 0;
    std::string_view format;
    for (int column = 0; column < 9; ++column) {
        const std::size_t tab = line.find('\t', i);
        if (tab == std::string_view::npos) return;  // no sample columns
        if (column == 8) format = line.substr(i, tab - i);
        i = tab + 1;
    }
    const int gt = gt_key(format);
    if (gt < 0) return;
    for (std::size_t s = 0; 2 * s < calls.size() && i <= line.size(); ++s) {
        std::size_t end = line.find('\t', i);
        if (end == std::string_view::npos) end = line.size();
        std::size_t a = i;
        for (int k = 0; k < gt && a < end; ++k) {
            const void* colon = std::memchr(line.data() + a, ':', end - a);
            a = colon == nullptr
                    ? end
                    : static_cast<std::size_t>(static_cast<const char*>(colon) - line.data()) + 1;
        }
        std::uint8_t got[2] = {kNoAllele, kNoAllele};
        int n = 0;
        while (a < end && n < 2 && line[a] != ':') {
            if (line[a] == '.') {
                ++a;
            } else {
                unsigned v = 0;
                for (; a < end && line[a] >= '0' && line[a] <= '9'; ++a)
                    v = std::min(v * 10 + unsigned(line[a] - '0'), 254U);
                got[n] = static_cast<std::uint8_t>(v);
            }
            ++n;
            if (a < end && (line[a] == '/' || line[a] == '|')) ++a;
        }
        calls[2 * s] = got[0];
        calls[2 * s + 1] = n == 1 ? got[0] : got[1];
        i = end + 1;
    }
}

bool allele(char c) { return c == '.' || (c >= '0' && c <= '9'); }

// Below this many samples a record is parsed on one thread.
constexpr std::size_t kSamplesPerPiece = 1 << 16;
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
enum CallKind : std::uint8_t { kDiploid, kHalf, kHaploid, kMany, kBad };
struct Call {
    std::uint8_t missing = 0;
    CallKind kind = kDiploid;
    unsigned alleles = 0;
};

// One sample's field: its missing alleles by the GT subfield at `gt` (none: two missing).
Call parse_gt(std::string_view f, int gt) {
    std::size_t i = 0;
    for (int k = 0; k < gt; ++k) {
        const std::size_t colon = f.find(':', i);
        if (colon == std::string_view::npos) return Call{2, kDiploid, 0};
        i = colon + 1;
    }
    if (i == f.size() || f[i] == ':') return Call{2, kDiploid, 0};
    Call c;
    unsigned miss = 0;
    for (;;) {
        if (i < f.size() && f[i] == '.') {
            ++miss;
            ++i;
        } else if (i < f.size() && f[i] >= '0' && f[i] <= '9') {
            while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i;
        } else {
            return Call{0, kBad, 0};
        }
        ++c.alleles;
        if (i < f.size() && (f[i] == '/' || f[i] == '|')) {
            ++i;
            continue;
        }
        break;
    }
    if (i < f.size() && f[i] != ':') return Call{0, kBad, 0};
    if (c.alleles == 1) {
        c.kind = kHaploid;
        miss *= 2;
    } else if (c.alleles > 2) {
        c.kind = kMany;
    } else if (miss == 1) {
        c.kind = kHalf;
    }
    c.missing = static_cast<std::uint8_t>(miss);
    return c;
}

// What one piece of a record's sample columns holds, in its own sample order.
struct Piece {
    std::vector<std::uint8_t> missing;
    long half = 0, haploid = 0;
    std::size_t first_half = 0, first_haploid = 0;
    std::size_t error_at = kNone;  // the first field that is no call of one or two alleles
    Call error;
};

// The fields of `fields` from `begin` (a field's start) to `end` (just past a tab, or the end
// of the text for the last piece, whose last field ends there).
void parse_piece(std::string_view fields, std::size_t begin, std::size_t end, bool last, int gt,
                 Piece& out) {
    const std::size_t size = fields.size();
    const char* const t = fields.data();
    const std::size_t limit = last ? size : end;
    out.missing.reserve(out.missing.size() + (limit - begin) / 2 + 1);
    for (std::size_t i = begin; last ? i <= size : i < end;) {
        // Runs of the common field, a diploid call of one-digit alleles alone, and its tab.
        while (gt == 0 && i + 4 <= limit) {
            std::uint32_t w;
            std::memcpy(&w, t + i, 4);
            const char a0 = static_cast<char>(w & 0xFF), a1 = static_cast<char>((w >> 16) & 0xFF);
            const char s = static_cast<char>((w >> 8) & 0xFF);
            if (static_cast<char>(w >> 24) != '\t' || (s != '/' && s != '|') || !allele(a0) ||
                !allele(a1))
                break;
            const unsigned miss = unsigned(a0 == '.') + unsigned(a1 == '.');
            if (miss == 1 && out.half++ == 0) out.first_half = out.missing.size();
            out.missing.push_back(static_cast<std::uint8_t>(miss));
            i += 4;
        }
        if (last ? i > size : i >= end) break;
        Call c;
        // The common field, a diploid call of one-digit alleles first or alone: four bytes.
        if (gt == 0 && i + 3 <= size && allele(t[i]) && (t[i + 1] == '/' || t[i + 1] == '|') &&
            allele(t[i + 2]) && (i + 3 == size || t[i + 3] == '\t')) {
            c.missing = static_cast<std::uint8_t>((t[i] == '.') + (t[i + 2] == '.'));
            c.kind = c.missing == 1 ? kHalf : kDiploid;
            i += 4;
        } else {
            const std::size_t tab = fields.find('\t', i);
            const std::size_t stop = tab == std::string_view::npos ? size : tab;
            c = parse_gt(fields.substr(i, stop - i), gt);
            i = stop + 1;
        }
        const std::size_t here = out.missing.size();
        if (c.kind >= kMany) {
            if (out.error_at == kNone) {
                out.error_at = here;
                out.error = c;
            }
        } else if (c.kind == kHalf) {
            if (out.half++ == 0) out.first_half = here;
        } else if (c.kind == kHaploid) {
            if (out.haploid++ == 0) out.first_haploid = here;
        }
        out.missing.push_back(c.missing);
    }
}

class VcfReader final : public GenotypeReader {
public:
    VcfReader(const std::string& path, std::unique_ptr<LineReader> in,
              const GenotypeOpenOptions& options)
        : in_(std::move(in)), path_(path), region_(options.region) {
        quiet_htslib();
        std::string text;
        std::string_view line;
        while (in_->next(line)) {
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.empty() || line[0] != '#')
                throw InputError(in_->name(), in_->line_number(),
                                 "the header has no #CHROM line before the records");
            if (line.substr(0, 6) != "#CHROM") {
                text.append(line).push_back('\n');
                continue;
            }
            ids_ = split_chrom_line(line, text);
            break;
        }
        Header h(bcf_hdr_init("r"));
        if (!h || bcf_hdr_parse(h.get(), text.data()) != 0)
            throw InputError(in_->name(), "the VCF header cannot be read");
        header_lines_ = in_->line_number();
        contig_lines_ = contig_lines(h.get());
        if (ids_.empty()) (void)sample_names(h.get(), in_->name());  // throws: no samples
        // The records, counted on a reader of their own; with a region, those in it, through
        // the index when there is one.
        if (region_ && !options.copy_of_stream)
            index_ = IndexedRegion::find(path, name(), IndexedRegion::Kind::vcf, *region_);
        std::optional<LineReader> count;
        if (!index_) count.emplace(path, LineReader::Opening{in_->name()});
        long records = 0;
        if (!region_) {
            records = data_lines(*count);
        } else {
            RecordLines lines =
                index_ ? RecordLines(*index_, false) : RecordLines(*count, header_lines_);
            while (lines.next(line))
                if (in_region(lines.line_number(), line)) ++records;
        }
        counts_ = counts_of(ids_.size(), records, in_->name());
    }

    const std::string& name() const override { return in_->name(); }
    const FileIdentity& identity() const override { return in_->identity(); }
    std::size_t stored_bytes() const override { return in_->stored_bytes(); }
    const DatasetCounts& counts() const override { return counts_; }
    bool places_snps() const override { return true; }

    // A pass of its own over the records, only when names are looked up.
    const std::vector<SnpDescriptor>* snp_descriptors() const override {
        if (descriptors_) return &*descriptors_;
        std::vector<SnpDescriptor> snps;
        snps.reserve(static_cast<std::size_t>(counts_.snps));
        each_record([&](long, long at, std::string_view line, std::int64_t pos) {
            snps.push_back(record_descriptor(name(), at, line, pos));
        });
        if (snps.size() != static_cast<std::size_t>(counts_.snps))
            throw InputError(name(), "the file changed while read");
        descriptors_ = std::move(snps);
        return &*descriptors_;
    }

    std::optional<SelectedSnps> selected_snps(const SnpSelection& selection) const override {
        if (described_ && described_->snps.size() == selection.indices().size())
            return std::move(*std::exchange(described_, std::nullopt));
        SelectedSnps out;
        out.contig_lines = contig_lines_;
        const std::vector<std::int64_t>& wanted = selection.indices();
        out.snps.reserve(wanted.size());
        std::size_t next = 0;
        const long records =
            each_record([&](long k, long at, std::string_view line, std::int64_t pos) {
                if (next == wanted.size() || wanted[next] != k) return;
                out.snps.push_back(record_descriptor(name(), at, line, pos));
                ++next;
            });
        if (records != counts_.snps || next != wanted.size())
            throw InputError(name(), "the file changed while read");
        return out;
    }

    GenotypeSummary read(const SnpSelection& selection, GenotypeSink& sink,
                         const GenotypeReadOptions& options) override {
        SnpMajorCounts counts(name(), std::move(ids_), selection, sink);
        ids_now_ = &counts;
        CallTallies tallies(name());
        std::vector<std::uint8_t> missing(counts.samples());
        std::optional<SnpMajorCopies> copies;
        std::vector<std::uint8_t> calls;
        if (options.selected_copy != nullptr || options.whole_copy != nullptr) {
            copies.emplace(name(), counts, counts_.snps, selection, options.selected_copy,
                           options.whole_copy);
            calls.resize(2 * counts.samples());
        }
        std::string_view line;
        const std::vector<std::int64_t>& wanted = selection.indices();
        std::size_t next = 0;
        if (options.describe_selected) {
            described_.emplace();
            described_->contig_lines = contig_lines_;
        }
        RecordLines lines = index_ ? RecordLines(*index_, many_calls(counts_, counts.samples()))
                                   : RecordLines(*in_, 0);
        while (lines.next(line)) {
            if (!in_region(lines.line_number(), line)) continue;
            if (counts.snps_read() == counts_.snps)
                throw InputError(name(), lines.line_number(), "the file changed while read");
            if (described_ && next < wanted.size() && wanted[next] == counts.snps_read()) {
                std::string_view chrom;
                const long at = lines.line_number();
                const std::int64_t pos = record_pos(name(), at, line, chrom);
                described_->snps.push_back(record_descriptor(name(), at, line, pos));
                ++next;
            }
            if (line.back() == '\r') line.remove_suffix(1);  // a CRLF file
            const bool in_pieces = record(line, lines.line_number(), missing, tallies);
            if (copies && copies->wants(counts.snps_read())) {
                std::string_view chrom;
                const long at = lines.line_number();
                const std::int64_t pos = record_pos(name(), at, line, chrom);
                record_calls(line, calls);
                copies->add(counts.snps_read(), record_descriptor(name(), at, line, pos), calls,
                            at);
            }
            if (in_pieces)
                add_pieces(counts);
            else
                counts.add_snp(missing);
        }
        if (counts.snps_read() != counts_.snps)
            throw InputError(name(), "the file changed while read");
        tallies.report();
        if (copies) copies->finish();
        return counts.finish();
    }

private:
    // take(k, at, line, pos) per record of the input after the region, k its index and at its
    // line (0 through an index); returns how many there were.
    template <class Take>
    long each_record(Take&& take) const {
        std::optional<LineReader> pass;
        if (!index_) pass.emplace(path_, LineReader::Opening{name()});
        RecordLines lines =
            index_ ? RecordLines(*index_, false) : RecordLines(*pass, header_lines_);
        std::string_view line;
        long k = 0;
        while (lines.next(line)) {
            std::string_view chrom;
            const std::int64_t pos = record_pos(name(), lines.line_number(), line, chrom);
            if (region_ && !region_->contains(chrom, pos)) continue;
            take(k++, lines.line_number(), line, pos);
        }
        return k;
    }

    // `at`: the line's number, 0 when not known.
    bool in_region(long at, std::string_view line) const {
        if (!region_) return true;
        std::string_view chrom;
        const std::int64_t pos = record_pos(name(), at, line, chrom);
        return region_->contains(chrom, pos);
    }

    // One record's missing alleles per sample: in `missing` when it returns false, else in the
    // pieces, which add_pieces adds.
    bool record(std::string_view line, long at, std::vector<std::uint8_t>& missing,
                CallTallies& tallies) {
        const char* p = line.data();
        const char* const end = p + line.size();
        std::string_view col[9];
        int n = 0;
        for (; n < 9 && p <= end; ++n) {
            const char* tab =
                static_cast<const char*>(std::memchr(p, '\t', static_cast<std::size_t>(end - p)));
            const char* stop = tab != nullptr ? tab : end;
            col[n] = std::string_view(p, static_cast<std::size_t>(stop - p));
            p = stop + 1;
        }
        auto name_of = [&] { return variant_name(col[0], col[1], col[2]); };
        if (n < 8) throw InputError(name(), at, "a record has fewer than 8 columns");
        const int gt = n == 9 ? gt_key(col[8]) : -1;
        const std::size_t samples = missing.size();
        if (gt < 0) {
            std::fill(missing.begin(), missing.end(), 2);
            tallies.no_gt.note(at, [&] { return name_of(); });
            return false;
        }
        // The sample columns, cut into pieces at tabs, parsed at the same time when they are
        // many; what each found is taken in sample order.
        const bool none = p > end;
        const std::string_view fields =
            none ? std::string_view() : std::string_view(p, static_cast<std::size_t>(end - p));
        const std::size_t count = samples >= kSamplesPerPiece && thread_count() > 1
                                      ? std::min<std::size_t>(thread_count(), 32)
                                      : 1;
        pieces_.resize(count);
        std::vector<std::size_t> starts(count + 1, 0);
        starts[count] = fields.size();
        for (std::size_t k = 1; k < count; ++k) {
            const std::size_t tab =
                fields.find('\t', std::max(starts[k - 1], fields.size() * k / count));
            if (tab == std::string_view::npos) {
                // No field starts past here: the last piece takes the rest.
                std::fill(starts.begin() + static_cast<std::ptrdiff_t>(k), starts.end() - 1,
                          starts[k - 1]);
                break;
            }
            starts[k] = tab + 1;
        }
        auto parse = [&](std::size_t k) {
            Piece& piece = pieces_[k];
            std::vector<std::uint8_t> kept = std::move(piece.missing);
            kept.clear();
            piece = Piece{};
            piece.missing = std::move(kept);
            if (!none) parse_piece(fields, starts[k], starts[k + 1], k + 1 == count, gt, piece);
        };
        if (count == 1)
            parse(0);
        else
            run_in_order(count, parse);
        std::size_t total = 0;
        for (const Piece& piece : pieces_) {
            if (piece.error_at != kNone && total + piece.error_at < samples) {
                const std::size_t s = total + piece.error_at;
                if (piece.error.kind == kBad)
                    throw InputError(name(), at,
                                     "the GT of sample " + ids_or(s) + " at " + name_of() +
                                         " is not a genotype");
                throw InputError(name(), at,
                                 "sample " + ids_or(s) + " has a call of " +
                                     std::to_string(piece.error.alleles) + " alleles at " +
                                     name_of() + "; only haploid and diploid calls are read");
            }
            total += piece.missing.size();
        }
        if (total != samples)
            throw InputError(name(), at,
                             "the record " + name_of() + " has " + std::to_string(total) +
                                 " sample columns, not " + std::to_string(samples));
        total = 0;
        offsets_.assign(1, 0);
        for (const Piece& piece : pieces_) {
            offsets_.push_back(offsets_.back() + piece.missing.size());
            // In sample order, so that --strict stops at the first.
            const bool half_first =
                piece.half > 0 && (piece.haploid == 0 || piece.first_half < piece.first_haploid);
            if (half_first)
                note_calls(tallies.half, piece.half, total + piece.first_half, at, name_of);
            note_calls(tallies.haploid, piece.haploid, total + piece.first_haploid, at, name_of);
            if (!half_first)
                note_calls(tallies.half, piece.half, total + piece.first_half, at, name_of);
            total += piece.missing.size();
        }
        return true;
    }

    // The record that record() left in its pieces, copied where the counts' pieces want it.
    void add_pieces(SnpMajorCounts& counts) const {
        counts.add_snp([this](std::size_t, std::size_t begin, std::size_t end, std::uint8_t* into) {
            std::size_t k = static_cast<std::size_t>(
                std::upper_bound(offsets_.begin(), offsets_.end(), begin) - offsets_.begin() - 1);
            for (std::size_t s = begin; s < end; ++k) {
                const std::size_t stop = std::min(end, offsets_[k + 1]);
                std::copy(
                    pieces_[k].missing.begin() + static_cast<std::ptrdiff_t>(s - offsets_[k]),
                    pieces_[k].missing.begin() + static_cast<std::ptrdiff_t>(stop - offsets_[k]),
                    into + s);
                s = stop;
            }
        });
    }

    template <class Name>
    void note_calls(WarningTally& tally, long n, std::size_t first, long at, const Name& name_of) {
        if (n == 0) return;
        tally.note(at, [&] { return "sample " + ids_or(first) + " at " + name_of(); });
        for (long i = 1; i < n; ++i) tally.note(at, [] { return std::string(); });
    }

    std::string ids_or(std::size_t s) const { return ids_now_->id(s); }

    std::unique_ptr<LineReader> in_;
    std::string path_;
    std::optional<GenomicRegion> region_;
    mutable std::optional<std::vector<SnpDescriptor>> descriptors_;
    std::vector<std::string> contig_lines_;
    mutable std::optional<SelectedSnps> described_;  // kept by read() when asked
    DatasetCounts counts_;
    std::vector<std::string> ids_;
    const SnpMajorCounts* ids_now_ = nullptr;  // the samples' identifiers while read
    std::vector<Piece> pieces_;
    std::vector<std::size_t> offsets_;  // piece k holds samples [offsets_[k], offsets_[k + 1])
    long header_lines_ = 0;
    std::unique_ptr<IndexedRegion> index_;  // the region read through it, when set
};

// ---- BCF -------------------------------------------------------------------------------------

struct FileCloser {
    void operator()(htsFile* f) const { hts_close(f); }
};
using HtsFile = std::unique_ptr<htsFile, FileCloser>;
struct RecordDeleter {
    void operator()(bcf1_t* r) const { bcf_destroy(r); }
};

class BcfReader final : public GenotypeReader {
public:
    BcfReader(const std::string& path, std::unique_ptr<LineReader> in,
              const GenotypeOpenOptions& options)
        : in_(std::move(in)), path_(path), region_(options.region) {
        quiet_htslib();
        // Without a region the records are counted while the header is read (the count reads
        // past it on a reader of its own); the header's failures come first.
        long records = 0;
        std::shared_ptr<Job> counting;
        if (!region_) counting = submit([this, &records] { records = count_records(); });
        const WaitForJob wait_for{counting};
        read_header(path);
        if (ids_.empty())
            throw InputError(name(), "the file has no samples, so no individual to count");
        samples_ = ids_.size();
        file_ = open_file();
        gt_id_ = bcf_hdr_id2int(header_.get(), BCF_DT_ID, "GT");
        // As htslib's bcf_get_genotypes: GT declared in the header, of type String.
        gt_declared_ = bcf_hdr_idinfo_exists(header_.get(), BCF_HL_FMT, gt_id_) &&
                       bcf_hdr_id2type(header_.get(), BCF_HL_FMT, gt_id_) == BCF_HT_STR;
        if (region_) region_rid_ = bcf_hdr_name2id(header_.get(), region_->chrom.c_str());
        if (region_ && !options.copy_of_stream)
            index_ =
                IndexedRegion::find(path, name(), IndexedRegion::Kind::bcf, *region_, region_rid_);
        if (counting) {
            counting->wait();
            if (counting->error()) std::rethrow_exception(counting->take_error());
        } else {
            records = index_ ? count_indexed() : count_records();
        }
        counts_ = counts_of(samples_, records, name());
    }

    const std::string& name() const override { return in_->name(); }
    const FileIdentity& identity() const override { return in_->identity(); }
    std::size_t stored_bytes() const override { return in_->stored_bytes(); }
    const DatasetCounts& counts() const override { return counts_; }
    bool places_snps() const override { return true; }

    // The records read once more by htslib, only when names are looked up.
    const std::vector<SnpDescriptor>* snp_descriptors() const override {
        if (descriptors_) return &*descriptors_;
        std::vector<SnpDescriptor> snps;
        snps.reserve(static_cast<std::size_t>(counts_.snps));
        each_record([&](long, const bcf_hdr_t* h, bcf1_t* rec) {
            snps.push_back(record_descriptor(h, rec));
        });
        if (snps.size() != static_cast<std::size_t>(counts_.snps))
            throw InputError(name(), "the file changed while read");
        descriptors_ = std::move(snps);
        return &*descriptors_;
    }

    std::optional<SelectedSnps> selected_snps(const SnpSelection& selection) const override {
        if (described_ && described_->snps.size() == selection.indices().size())
            return std::move(*std::exchange(described_, std::nullopt));
        SelectedSnps out;
        out.contig_lines = contig_lines(header_.get());
        const std::vector<std::int64_t>& wanted = selection.indices();
        out.snps.reserve(wanted.size());
        std::size_t next = 0;
        const long records = each_record([&](long k, const bcf_hdr_t* h, bcf1_t* rec) {
            if (next == wanted.size() || wanted[next] != k) return;
            out.snps.push_back(record_descriptor(h, rec));
            ++next;
        });
        if (records != counts_.snps || next != wanted.size())
            throw InputError(name(), "the file changed while read");
        return out;
    }

    GenotypeSummary read(const SnpSelection& selection, GenotypeSink& sink,
                         const GenotypeReadOptions& options) override {
        // To the first record, inflated on several threads (the header's reading and the
        // count found any damage to the compressed bytes: htslib's threads leak on it).
        HtsFile f = std::move(file_);
        std::optional<IndexedRegion::Pass> indexed;
        if (index_) indexed.emplace(index_->pass(many_calls(counts_, samples_)));
        if (!indexed) {
            if (thread_count() > 1) hts_set_threads(f.get(), static_cast<int>(thread_count()));
            skip_header(f.get());
        }
        SnpMajorCounts counts(name(), std::move(ids_), selection, sink);
        CallTallies tallies(name());
        std::vector<std::uint8_t> missing(samples_);
        std::optional<SnpMajorCopies> copies;
        std::vector<std::uint8_t> calls;
        if (options.selected_copy != nullptr || options.whole_copy != nullptr) {
            copies.emplace(name(), counts, counts_.snps, selection, options.selected_copy,
                           options.whole_copy);
            calls.resize(2 * samples_);
        }
        const std::vector<std::int64_t>& wanted = selection.indices();
        std::size_t next_wanted = 0;
        if (options.describe_selected) {
            described_.emplace();
            described_->contig_lines = contig_lines(header_.get());
        }
        // The next record is read on another thread while this one's calls are taken.
        const std::unique_ptr<bcf1_t, RecordDeleter> records[2] = {
            std::unique_ptr<bcf1_t, RecordDeleter>(bcf_init()),
            std::unique_ptr<bcf1_t, RecordDeleter>(bcf_init())};
        auto fetch = [&](bcf1_t* into) {
            return indexed ? (indexed->next_record(into) ? 0 : -1)
                           : bcf_read(f.get(), header_.get(), into);
        };
        int got = fetch(records[0].get());
        int next = -1;  // what the read ahead gave; outlives it, whatever is thrown
        std::shared_ptr<Job> ahead;
        const WaitForJob wait_ahead{ahead};
        for (std::size_t at = 0;; at ^= 1) {
            if (got == -1) break;
            if (got < 0) damaged();
            bcf1_t* const rec = records[at].get();
            ahead = submit([&fetch, &next, into = records[at ^ 1].get()] { next = fetch(into); });
            struct Then {
                std::shared_ptr<Job>& job;
                int& next;
                int& got;
                // The record read ahead is the next one, or its failure is thrown.
                void operator()() const {
                    job->wait();
                    const std::shared_ptr<Job> done = std::move(job);
                    if (done->error()) std::rethrow_exception(done->take_error());
                    got = next;
                }
            } then{ahead, next, got};
            if (!in_region(rec->rid, rec->pos)) {
                then();
                continue;
            }
            if (counts.snps_read() == counts_.snps)
                throw InputError(name(), "the file changed while read");
            if (described_ && next_wanted < wanted.size() &&
                wanted[next_wanted] == counts.snps_read()) {
                described_->snps.push_back(record_descriptor(header_.get(), rec));
                ++next_wanted;
            }
            auto name_of = [&] {
                bcf_unpack(rec, BCF_UN_STR);
                const char* chrom = bcf_hdr_id2name(header_.get(), rec->rid);
                return variant_name(chrom != nullptr ? chrom : "?", std::to_string(rec->pos + 1),
                                    rec->d.id != nullptr ? rec->d.id : ".");
            };
            const bcf_fmt_t* const gt = genotypes(rec);
            const bool copied = copies && copies->wants(counts.snps_read());
            if (gt != nullptr && !copied) {
                calls_in_pieces(*gt, counts, missing, tallies, name_of);
                then();
                continue;
            }
            if (gt == nullptr) {
                std::fill(missing.begin(), missing.end(), 2);
                tallies.no_gt.note(0, [&] { return name_of(); });
                if (copied) std::fill(calls.begin(), calls.end(), kNoAllele);
            } else {
                calls_in_order(*gt, counts, missing, tallies, name_of, calls.data());
            }
            if (copied)
                copies->add(counts.snps_read(), record_descriptor(header_.get(), rec), calls);
            counts.add_snp(missing);
            then();
        }
        if (counts.snps_read() != counts_.snps)
            throw InputError(name(), "the file changed while read");
        tallies.report();
        if (copies) copies->finish();
        return counts.finish();
    }

private:
    // take(k, header, record) per record of the input after the region, k its index, read once
    // more by htslib (through the index when there is one); returns how many there were.
    template <class Take>
    long each_record(Take&& take) const {
        HtsFile f = open_file();
        skip_header(f.get());
        const bcf_hdr_t* const h = header_.get();
        const std::unique_ptr<bcf1_t, RecordDeleter> rec(bcf_init());
        std::optional<IndexedRegion::Pass> indexed;
        if (index_) indexed.emplace(index_->pass(false));
        long k = 0;
        for (;;) {
            const int r = indexed ? (indexed->next_record(rec.get()) ? 0 : -1)
                                  : bcf_read(f.get(), h, rec.get());
            if (r == -1) break;
            if (r < 0) damaged();
            if (!in_region(rec->rid, rec->pos)) continue;
            take(k++, h, rec.get());
        }
        return k;
    }

    SnpDescriptor record_descriptor(const bcf_hdr_t* h, bcf1_t* rec) const {
        if (bcf_unpack(rec, BCF_UN_STR) != 0) damaged();
        SnpDescriptor d;
        const char* chrom = bcf_hdr_id2name(h, rec->rid);
        d.chrom = chrom != nullptr ? chrom : "";
        d.pos = rec->pos + 1;
        d.id = rec->d.id != nullptr ? rec->d.id : ".";
        if (rec->n_allele > 0) d.ref = rec->d.allele[0];
        for (int a = 1; a < rec->n_allele; ++a) d.alts.emplace_back(rec->d.allele[a]);
        return d;
    }

    // By the record's chromosome index and 0-based position, as the record stores them.
    bool in_region(std::int64_t rid, std::int64_t pos0) const {
        return !region_ || (region_rid_ >= 0 && rid == region_rid_ &&
                            region_->contains(region_->chrom, pos0 + 1));
    }

    HtsFile open_file() const {
        HtsFile f(hts_open(path_.c_str(), "r"));
        if (!f) throw InputError(name(), "the BCF file cannot be opened");
        // One thread: htslib's threaded BGZF reading leaks on a damaged file.
        return f;
    }
    // The records of the region, through the index on one thread (htslib checks each block).
    long count_indexed() const {
        const std::unique_ptr<bcf1_t, RecordDeleter> rec(bcf_init());
        IndexedRegion::Pass pass = index_->pass(false);
        long records = 0;
        while (pass.next_record(rec.get()))
            if (in_region(rec->rid, rec->pos)) ++records;
        return records;
    }
    // The records, counted by their lengths over the project's own reading of the file (its
    // BGZF blocks inflated on several threads, their checksums checked).
    long count_records() {
        std::vector<char> piece;
        std::uint64_t skip = 0;
        unsigned char head[16];
        std::size_t have = 0, need = 9;  // first the magic and the header's length
        bool in_header = true;
        long records = 0;
        auto le32 = [](const unsigned char* b) {
            return std::uint64_t{b[0]} | std::uint64_t{b[1]} << 8 | std::uint64_t{b[2]} << 16 |
                   std::uint64_t{b[3]} << 24;
        };
        while (in_->read_block(piece)) {
            std::size_t i = 0;
            while (i < piece.size()) {
                if (skip > 0) {
                    const std::size_t take =
                        static_cast<std::size_t>(std::min<std::uint64_t>(skip, piece.size() - i));
                    i += take;
                    skip -= take;
                    continue;
                }
                head[have++] = static_cast<unsigned char>(piece[i++]);
                if (have < need) continue;
                if (in_header) {
                    skip = le32(head + 5);
                    in_header = false;
                    need = 16;
                } else {
                    // The lengths of the shared and the per-sample parts, then CHROM and POS.
                    if (le32(head) < 8) damaged();
                    skip = le32(head) - 8 + le32(head + 4);
                    const auto rid = static_cast<std::int32_t>(le32(head + 8));
                    const auto pos = static_cast<std::int32_t>(le32(head + 12));
                    if (in_region(rid, pos)) ++records;
                }
                have = 0;
            }
        }
        if (skip > 0 || have > 0 || in_header) damaged();
        return records;
    }

    // The header read here, not by htslib (whose parse of the sample names took a quarter
    // second over a million of them): the samples are split from the #CHROM line, and htslib is
    // given the rest of the text, the line cut after INFO, for its dictionaries. The text is
    // held as it comes, so a length stated past what the file holds allocates nothing.
    void read_header(const std::string& path) {
        LineReader probe(path, LineReader::Opening{name()});
        const std::string_view head = probe.peek(9);
        if (head.size() < 9 || head.substr(0, 5) != std::string_view("BCF\2\2", 5)) damaged();
        text_length_ =
            std::uint64_t{load_little32(reinterpret_cast<const unsigned char*>(head.data()) + 5)};
        const std::uint64_t want = 9 + text_length_;
        std::string text;
        std::vector<char> block;
        while (text.size() < want && probe.read_block(block)) {
            const std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), want - text.size()));
            text.append(block.data(), take);
        }
        if (text.size() < want) damaged();
        text.erase(0, 9);
        const std::size_t nul = text.find('\0');
        if (nul != std::string::npos) text.resize(nul);
        std::string dictionaries;
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string_view line(text.data() + start, end - start);
            start = end + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.substr(0, 6) != "#CHROM") {
                dictionaries.append(line).push_back('\n');
                continue;
            }
            ids_ = split_chrom_line(line, dictionaries);
            break;
        }
        header_.reset(bcf_hdr_init("r"));
        if (!header_ || bcf_hdr_parse(header_.get(), dictionaries.data()) != 0)
            throw InputError(name(),
                             "the BCF file is damaged or cut short (its header cannot be read)");
    }

    // Past the header of a file just opened, to its first record.
    void skip_header(htsFile* f) const {
        std::uint64_t left = 9 + text_length_;
        char buffer[1 << 16];
        while (left > 0) {
            const std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof buffer));
            if (bgzf_read(f->fp.bgzf, buffer, take) != static_cast<ssize_t>(take)) damaged();
            left -= take;
        }
    }

    // A record's GT as stored, where htslib's bcf_get_genotypes would give it; null where it
    // gives none (no GT, or GT of no values).
    const bcf_fmt_t* genotypes(bcf1_t* rec) const {
        if (!gt_declared_) return nullptr;
        if (bcf_unpack(rec, BCF_UN_FMT) != 0) damaged();
        for (int i = 0; i < rec->n_fmt; ++i) {
            const bcf_fmt_t& f = rec->d.fmt[i];
            if (f.id != gt_id_) continue;
            if (f.p == nullptr || f.n <= 0) return nullptr;
            // Stored for fewer samples than the header has, or not as integers: htslib would
            // read past the record or stop the program.
            if (rec->n_sample < samples_ ||
                (f.type != BCF_BT_INT8 && f.type != BCF_BT_INT16 && f.type != BCF_BT_INT32))
                damaged();
            return &f;
        }
        return nullptr;
    }

    // Value j of sample s's GT widened as htslib widens it (its missing value and vector end
    // to those of 32 bits).
    static std::int32_t gt_value(const bcf_fmt_t& f, std::size_t s, int j) {
        const std::uint8_t* p = f.p + s * static_cast<std::size_t>(f.size);
        if (f.type == BCF_BT_INT8) {
            const auto v = static_cast<std::int8_t>(p[j]);
            return v == bcf_int8_missing      ? bcf_int32_missing
                   : v == bcf_int8_vector_end ? bcf_int32_vector_end
                                              : v;
        }
        if (f.type == BCF_BT_INT16) {
            const auto v = static_cast<std::int16_t>(p[2 * j] | p[2 * j + 1] << 8);
            return v == bcf_int16_missing      ? bcf_int32_missing
                   : v == bcf_int16_vector_end ? bcf_int32_vector_end
                                               : v;
        }
        return static_cast<std::int32_t>(load_little32(p + 4 * j));
    }

    // The calls of a record one sample after the other: warnings in sample order, the first
    // call of more than two alleles an error, and the alleles into `calls` when given.
    template <class Name>
    void calls_in_order(const bcf_fmt_t& f, const SnpMajorCounts& counts,
                        std::vector<std::uint8_t>& missing, CallTallies& tallies,
                        const Name& name_of, std::uint8_t* calls) const {
        const unsigned stride = static_cast<unsigned>(f.n);
        std::int32_t g[3];
        for (std::size_t s = 0; s < samples_; ++s) {
            unsigned alleles = 0, miss = 0;
            for (; alleles < stride; ++alleles) {
                const std::int32_t v = gt_value(f, s, static_cast<int>(alleles));
                if (v == bcf_int32_vector_end) break;
                if (alleles < 3) g[alleles] = v;
                if (bcf_gt_is_missing(v)) ++miss;
            }
            if (alleles == 0) {
                miss = 2;
            } else if (alleles == 1) {
                miss *= 2;
                tallies.haploid.note(0,
                                     [&] { return "sample " + counts.id(s) + " at " + name_of(); });
            } else if (alleles > 2) {
                throw InputError(name(), "sample " + counts.id(s) + " has a call of " +
                                             std::to_string(alleles) + " alleles at " + name_of() +
                                             "; only haploid and diploid calls are read");
            } else if (miss == 1) {
                tallies.half.note(0, [&] { return "sample " + counts.id(s) + " at " + name_of(); });
            }
            missing[s] = static_cast<std::uint8_t>(miss);
            if (calls == nullptr) continue;
            calls[2 * s] = calls[2 * s + 1] = kNoAllele;
            for (unsigned k = 0; k < std::min(alleles, 2U); ++k)
                if (!bcf_gt_is_missing(g[k]))
                    calls[2 * s + k] =
                        static_cast<std::uint8_t>(std::min(bcf_gt_allele(g[k]), 254));
            if (alleles == 1) calls[2 * s + 1] = calls[2 * s];
        }
    }

    // What one piece of a record's samples holds.
    struct GtPiece {
        long half = 0, haploid = 0;
        std::size_t first_half = 0, first_haploid = 0;
        bool many = false;  // a call of more than two alleles
    };

    static void gt_piece(const bcf_fmt_t& f, std::size_t begin, std::size_t end,
                         std::uint8_t* missing, GtPiece& out) {
        auto odd = [&](std::size_t s, unsigned alleles, unsigned miss) {
            if (alleles == 0) {
                missing[s] = 2;
            } else if (alleles == 1) {
                missing[s] = static_cast<std::uint8_t>(2 * miss);
                if (out.haploid++ == 0) out.first_haploid = s;
            } else if (alleles > 2) {
                out.many = true;
            } else {
                missing[s] = static_cast<std::uint8_t>(miss);
                if (miss == 1 && out.half++ == 0) out.first_half = s;
            }
        };
        if (f.type == BCF_BT_INT8 && f.n == 2 && f.size == 2) {
            // The common call, two alleles of 8 bits: missing where a value is 0 or 1 (its
            // allele index -1), a vector end making the call haploid or empty.
            const std::uint8_t* p = f.p;
            for (std::size_t s = begin; s < end; ++s) {
                const auto a = static_cast<std::int8_t>(p[2 * s]);
                const auto b = static_cast<std::int8_t>(p[2 * s + 1]);
                const unsigned miss = unsigned(a == 0 || a == 1) + unsigned(b == 0 || b == 1);
                missing[s] = static_cast<std::uint8_t>(miss);
                if (miss == 1 || a == bcf_int8_vector_end || b == bcf_int8_vector_end) {
                    const unsigned alleles = a == bcf_int8_vector_end   ? 0U
                                             : b == bcf_int8_vector_end ? 1U
                                                                        : 2U;
                    odd(s, alleles, alleles == 1 ? unsigned(a == 0 || a == 1) : miss);
                }
            }
            return;
        }
        const unsigned stride = static_cast<unsigned>(f.n);
        for (std::size_t s = begin; s < end; ++s) {
            unsigned alleles = 0, miss = 0;
            for (; alleles < stride; ++alleles) {
                const std::int32_t v = gt_value(f, s, static_cast<int>(alleles));
                if (v == bcf_int32_vector_end) break;
                if (bcf_gt_is_missing(v)) ++miss;
            }
            odd(s, alleles, miss);
        }
    }

    // The calls of a record added to `counts` in its pieces, the warnings noted as
    // calls_in_order notes them; a call of more than two alleles is left to calls_in_order to
    // name, after the warnings before it.
    template <class Name>
    void calls_in_pieces(const bcf_fmt_t& f, SnpMajorCounts& counts,
                         std::vector<std::uint8_t>& missing, CallTallies& tallies,
                         const Name& name_of) {
        pieces_.assign(counts.pieces(), GtPiece{});
        counts.add_snp([&](std::size_t k, std::size_t begin, std::size_t end, std::uint8_t* into) {
            gt_piece(f, begin, end, into, pieces_[k]);
        });
        for (const GtPiece& piece : pieces_)
            if (piece.many) calls_in_order(f, counts, missing, tallies, name_of, nullptr);
        auto note = [&](WarningTally& tally, long n, std::size_t first) {
            if (n == 0) return;
            tally.note(0, [&] { return "sample " + counts.id(first) + " at " + name_of(); });
            for (long i = 1; i < n; ++i) tally.note(0, [] { return std::string(); });
        };
        for (const GtPiece& piece : pieces_) {
            // In sample order, so that --strict stops at the first.
            const bool half_first =
                piece.half > 0 && (piece.haploid == 0 || piece.first_half < piece.first_haploid);
            if (half_first) note(tallies.half, piece.half, piece.first_half);
            note(tallies.haploid, piece.haploid, piece.first_haploid);
            if (!half_first) note(tallies.half, piece.half, piece.first_half);
        }
    }

    [[noreturn]] void damaged() const {
        throw InputError(name(), "the BCF file is damaged or cut short");
    }

    std::unique_ptr<LineReader> in_;
    std::string path_;
    std::optional<GenomicRegion> region_;
    int region_rid_ = -1;  // the region's chromosome in the header; -1: none of its records
    std::unique_ptr<IndexedRegion> index_;  // the region read through it, when set
    mutable std::optional<std::vector<SnpDescriptor>> descriptors_;
    mutable std::optional<SelectedSnps> described_;  // kept by read() when asked
    HtsFile file_;  // opened with the header, read from its start by read()
    Header header_;
    DatasetCounts counts_;
    std::vector<std::string> ids_;
    std::size_t samples_ = 0;
    std::uint64_t text_length_ = 0;  // of the header, as its first bytes state it
    int gt_id_ = -1;
    bool gt_declared_ = false;
    std::vector<GtPiece> pieces_;
};

}  // namespace

extern const GenotypeFormat kVcfFormat{
    "VCF", 16, [](std::string_view first) { return first.substr(0, 16) == "##fileformat=VCF"; },
    [](const std::string& path, std::unique_ptr<LineReader> in,
       const GenotypeOpenOptions& options) -> std::unique_ptr<GenotypeReader> {
        // A lone fileformat line, without a header line after it, is no VCF header: the
        // genotype format says what is wrong with it.
        const std::string_view first = in->peek(4096);
        const std::size_t end = first.find('\n');
        if (end == std::string_view::npos || end + 1 >= first.size() || first[end + 1] != '#')
            return kGenotypeFileFormat.open(path, std::move(in), options);
        return std::make_unique<VcfReader>(path, std::move(in), options);
    },
    true};

extern const GenotypeFormat kBcfFormat{
    "BCF", 4,
    [](std::string_view first) { return first.substr(0, 4) == std::string_view("BCF\2", 4); },
    [](const std::string& path, std::unique_ptr<LineReader> in,
       const GenotypeOpenOptions& options) -> std::unique_ptr<GenotypeReader> {
        return std::make_unique<BcfReader>(path, std::move(in), options);
    },
    true};

}  // namespace quelmar
