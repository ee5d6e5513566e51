#include "vcf_output.hpp"

#include "allele_coding.hpp"
#include "diagnostics.hpp"
#include "fixed_point.hpp"
#include "left_unset.hpp"
#include "output_encoding.hpp"
#include "thread_pool.hpp"

#include <htslib/hts.h>
#include <htslib/hts_log.h>
#include <htslib/kstring.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace quelmar {

namespace {

constexpr const char* kFormatLines[] = {
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Phased genotype: the chosen pair's two "
    "haplotypes\">",
    "##FORMAT=<ID=PP,Number=1,Type=Float,Description=\"Probability of the chosen pair\">",
    "##FORMAT=<ID=HS,Number=1,Type=String,Description=\"Run the chosen pair came from: g "
    "(global) or l (direct)\">",
    "##FORMAT=<ID=LMR,Number=1,Type=Float,Description=\"Local missing-data rate of the "
    "individual\">",
    "##FORMAT=<ID=RMR,Number=1,Type=Float,Description=\"Residual missing-data rate of the "
    "individual\">",
};
constexpr std::string_view kFixedColumns = "\t.\t.\t.\tGT:PP:HS:LMR:RMR";

// The individuals of a piece of the work done on the pool; fewer than two pieces' worth are
// done on one thread.
constexpr std::size_t kIndividualsPerPiece = 1 << 14;

// Runs body(piece, begin, end) over `n` individuals cut into `pieces`, at once on the pool;
// what they throw is rethrown as if run in order of pieces (the first failure's). The calling
// thread, once past its own, runs the pieces no worker has started instead of waiting.
template <class Body>
void in_pieces(std::size_t n, std::size_t pieces, Body&& body) {
    auto one = [&](std::size_t piece) {
        body(piece, n * piece / pieces, n * (piece + 1) / pieces);
    };
    if (pieces == 1 || thread_count() <= 1) {
        for (std::size_t p = 0; p < pieces; ++p) one(p);
        return;
    }
    std::vector<std::shared_ptr<Job>> jobs(pieces);
    // Every job started is waited for, however this ends: they use this frame.
    const WaitForAll wait_for_all{jobs};
    for (std::size_t p = 0; p < pieces; ++p) jobs[p] = submit([&one, p] { one(p); });
    for (const auto& j : jobs) j->run_if_waiting();
    for (const auto& j : jobs) {
        j->wait();
        if (j->error()) std::rethrow_exception(j->take_error());
    }
}

struct HeaderDeleter {
    void operator()(bcf_hdr_t* h) const { bcf_hdr_destroy(h); }
};
struct RecordDeleter {
    void operator()(bcf1_t* r) const { bcf_destroy(r); }
};
struct HtsCloser {
    void operator()(htsFile* f) const { hts_close(f); }
};

struct IndexDeleter {
    void operator()(hts_idx_t* i) const { hts_idx_destroy(i); }
};

// The CSI index of a BGZF VCF from its records' places, as an indexer reading the file back
// makes it: the chromosomes numbered in order of their first record, each record from POS to
// the end of its REF, bins of 2^14 bases.
class VcfIndex {
public:
    static constexpr int kMinShift = 14;
    static constexpr int kLevels = (TBX_MAX_SHIFT - kMinShift + 2) / 3;

    // `offset` is the virtual offset of the first record (of the end, without records).
    void start(std::uint64_t offset) {
        idx_.reset(hts_idx_init(0, HTS_FMT_CSI, offset, kMinShift, kLevels));
        if (!idx_) throw std::bad_alloc();
    }
    // The record of `d`, which ends at virtual offset `end`. Records out of order make the
    // index fail, at finish().
    void push(const SnpDescriptor& d, std::uint64_t end) {
        if (failed_) return;
        auto [it, added] = tids_.try_emplace(d.chrom, static_cast<int>(names_.size()));
        if (added) names_.push_back(d.chrom);
        const hts_pos_t begin = d.pos - 1;
        failed_ = hts_idx_push(idx_.get(), it->second, begin,
                               begin + static_cast<hts_pos_t>(d.ref.size()), end, 1) != 0;
    }
    // Saves it as `path` (of the file `file`); false when it cannot be built or written.
    bool finish(std::uint64_t end, const std::string& file, const std::string& path) {
        if (failed_ || hts_idx_finish(idx_.get(), end) != 0) return false;
        const tbx_conf_t& c = tbx_conf_vcf;
        std::vector<std::uint8_t> meta;
        auto put = [&](std::int32_t v) {
            for (int b = 0; b < 4; ++b)
                meta.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * b)));
        };
        std::size_t names = 0;
        for (const std::string& n : names_) names += n.size() + 1;
        for (std::int32_t v : {c.preset, c.sc, c.bc, c.ec, c.meta_char, c.line_skip}) put(v);
        put(static_cast<std::int32_t>(names));
        for (const std::string& n : names_)
            meta.insert(meta.end(), n.c_str(), n.c_str() + n.size() + 1);
        if (hts_idx_set_meta(idx_.get(), static_cast<std::uint32_t>(meta.size()), meta.data(), 1) !=
            0)
            return false;
        return hts_idx_save_as(idx_.get(), file.c_str(), path.c_str(), HTS_FMT_CSI) == 0;
    }

private:
    std::unique_ptr<hts_idx_t, IndexDeleter> idx_;
    std::unordered_map<std::string, int> tids_;
    std::vector<std::string> names_;
    bool failed_ = false;
};

[[noreturn]] void write_failed(const std::string& name) {
    const int err = errno;
    throw OutputError(name, err != 0 ? system_reason(err) : "cannot be written");
}

float as_float(double v) {
    float f;
    if (std::isnan(v))
        bcf_float_set_missing(f);
    else
        f = static_cast<float>(v);
    return f;
}

// Per character, the digit of the allele it stands for ('0' to '9'), or 0 for none.
std::array<char, 256> digits_of(const AlleleCoding& coding) {
    std::array<char, 256> d{};
    for (int c = 0; c < 256; ++c) {
        const int i = coding.index(static_cast<char>(c));
        d[static_cast<std::size_t>(c)] = i < 0 ? 0 : static_cast<char>('0' + i);
    }
    return d;
}

}  // namespace

void append_vcf_number(std::string& out, double v) {
    if (std::isnan(v)) {
        out += '.';
        return;
    }
    // Nearly all of them lie from 0.0001 to 1, where "%.6g" is the value's "%.*f" to six
    // significant digits without its trailing zeros (a value that rounds up to the next power
    // of ten shows the same either way). Each bound is a double above its decimal value, so
    // v >= it says whether v is at least that value.
    if (v >= 1e-4 && v < 1) {
        const int decimals = v >= 0.1 ? 6 : v >= 0.01 ? 7 : v >= 0.001 ? 8 : 9;
        char text[kSmallFixedMax];
        char* end = put_small_fixed(text, v, decimals);
        while (end[-1] == '0') --end;
        if (end[-1] == '.') --end;
        out.append(text, end);
        return;
    }
    append_general(out, v);
}

VcfKind vcf_kind_for(std::string_view path) {
    if (path.ends_with(".bcf")) return VcfKind::bcf;
    if (path.ends_with(".gz")) return VcfKind::bgzf;
    return VcfKind::text;
}

class VcfOutput::Impl {
public:
    Impl(const VcfOutputOptions& options, const OpenedInputs& inputs, ReplaceGuard guard)
        : o_(options),
          kind_(vcf_kind_for(options.path)),
          file_(options.path, inputs, guard,
                kind_ == VcfKind::text ? OutputBytes::encoded_by_name : OutputBytes::as_given) {
        hts_set_log_level(HTS_LOG_OFF);  // its failures are reported here, in one line
        if (o_.write_index) {
            if (!file_.can_be_read_back())
                throw OutputError(file_.name(),
                                  "is not a regular file, so --write-index cannot index it");
            index_ = std::make_unique<OutputFile>(o_.path + ".csi", inputs, guard,
                                                  OutputBytes::as_given);
        }
        codings_.reserve(o_.snps.snps.size());
        for (const SnpDescriptor& d : o_.snps.snps) codings_.emplace_back(d, o_.genotypes);
        for (const AlleleCoding& c : codings_) coding_digits_.push_back(digits_of(c));
    }

    void write(const IndividualTable& table, const CombinationRule& rule) {
        const std::size_t n = table.size();
        pieces_ = n >= 2 * kIndividualsPerPiece && thread_count() > 1
                      ? std::min<std::size_t>(n / kIndividualsPerPiece, 64)
                      : 1;
        auto text = std::make_shared<Text>();
        if (kind_ == VcfKind::bcf) {
            gather(table, rule);
            write_bcf(header(table).get(), table);
        } else {
            write_text(*text, table, rule);
        }
        if (index_ && kind_ == VcfKind::bcf) {
            const unsigned threads = thread_count();
            if (bcf_index_build3(file_.written_at().c_str(), index_->written_at().c_str(), 14,
                                 threads > 1 ? static_cast<int>(threads) : 0) != 0)
                throw OutputError(index_->name(), "the index cannot be built");
        }
        // Tens of MB at a million individuals, whose freeing took milliseconds of the end of
        // the run: let go on the pool while the files are committed.
        struct Held {
            std::shared_ptr<Text> text;
            std::vector<char, LeftUnset<char>> run, gt;
        };
        auto held = std::make_shared<Held>(Held{std::move(text), std::move(run_), std::move(gt_)});
        letting_go_ = submit([held = std::move(held)]() mutable { held.reset(); });
    }

    ~Impl() {
        if (letting_go_) letting_go_->wait();
    }

    void files_to_commit(std::vector<OutputFile*>& into) {
        into.push_back(&file_);
        if (index_) into.push_back(index_.get());
    }

private:
    // Per individual of the table, in its order, the pair written and the fields that stay.
    void gather(const IndividualTable& table, const CombinationRule& rule) {
        prepare(table.size());
        in_pieces(table.size(), pieces_, [&](std::size_t, std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) gather_one(table, rule, i);
        });
    }

    void prepare(std::size_t n) {
        n_ = n;
        run_.clear();
        run_.resize(n);
        gt_.clear();
        gt_.resize(2 * n * codings_.size());
    }

    void gather_one(const IndividualTable& table, const CombinationRule& rule, std::size_t i) {
        const std::size_t snps = codings_.size();
        const IndividualRecord& r = table.record(i);
        run_[i] = 0;
        const std::optional<Run> run = chosen_run(r, rule);
        if (!run) return;
        const HaplotypePair& pair = r.best_pairs().of(*run);
        // An individual chosen without a pair in that run's file is written without one.
        if (!(pair.probability > 0)) return;
        if (pair.first.size() != snps || pair.second.size() != snps)
            throw InputError(o_.pairs_files[*run == Run::global ? 0 : 1],
                             "the " + std::string(run_name(*run)) + " pair of individual " +
                                 std::string(r.id.view()) + " has haplotypes of " +
                                 std::to_string(pair.first.size()) + " and " +
                                 std::to_string(pair.second.size()) +
                                 " alleles, not one per selected SNP (" + std::to_string(snps) +
                                 "), so the VCF output cannot hold it");
        const std::string_view a = pair.first.view(), b = pair.second.view();
        for (std::size_t k = 0; k < snps; ++k) {
            const std::array<char, 256>& digit = coding_digits_[k];
            char* gt = &gt_[2 * (k * n_ + i)];
            gt[0] = digit[static_cast<unsigned char>(a[k])];
            gt[1] = digit[static_cast<unsigned char>(b[k])];
        }
        run_[i] = *run == Run::global ? 'g' : 'l';
    }

    Run run_of(std::size_t i) const { return run_[i] == 'g' ? Run::global : Run::direct; }
    static const char* run_name(Run run) { return run == Run::global ? "global" : "direct"; }

    // Individual i's pair has a character at SNP k that stands for none of its alleles.
    [[noreturn]] void unmapped(const IndividualTable& table, std::size_t i, std::size_t k) const {
        const HaplotypePair& pair = table.record(i).best_pairs().of(run_of(i));
        const char x = pair.first.view()[k], y = pair.second.view()[k];
        const char c = coding_digits_[k][static_cast<unsigned char>(x)] == 0 ? x : y;
        const Run run = run_of(i);
        const AlleleCoding& coding = codings_[k];
        std::string alleles;
        for (int a = 0; a < coding.alleles(); ++a) {
            if (a > 0) alleles += ", ";
            alleles += coding.letter(a);
        }
        throw InputError(o_.pairs_files[run == Run::global ? 0 : 1],
                         "the " + std::string(run_name(run)) + " pair of individual " +
                             std::string(table.record(i).id.view()) + " has '" + std::string(1, c) +
                             "' at " + snp_label(o_.snps.snps[k]) +
                             ", which stands for none of its alleles (" + alleles + ")");
    }

    std::unique_ptr<bcf_hdr_t, HeaderDeleter> header(const IndividualTable& table) const {
        std::unique_ptr<bcf_hdr_t, HeaderDeleter> h(bcf_hdr_init("w"));
        if (!h) throw std::bad_alloc();
        auto append = [&](const std::string& line) {
            if (bcf_hdr_append(h.get(), line.c_str()) != 0)
                throw OutputError(file_.name(), "htslib refuses the header line " + line);
        };
        for (const std::string& line : o_.snps.contig_lines) append(line);
        if (bcf_hdr_sync(h.get()) != 0) throw std::bad_alloc();
        // A chromosome that the input's header does not declare (a VCF may leave them out).
        for (const SnpDescriptor& d : o_.snps.snps)
            if (bcf_hdr_name2id(h.get(), d.chrom.c_str()) < 0) {
                append("##contig=<ID=" + d.chrom + ">");
                if (bcf_hdr_sync(h.get()) != 0) throw std::bad_alloc();
            }
        for (const char* line : kFormatLines) append(line);
        append("##source=quelmarmerge " QUELMAR_VERSION);
        // As bcftools writes its own command, but without its date: the same run writes the
        // same bytes.
        append("##quelmarmergeCommand=" + o_.command);
        if (kind_ == VcfKind::bcf)
            for (std::size_t i = 0; i < table.size(); ++i)
                if (bcf_hdr_add_sample(h.get(), std::string(table.record(i).id.view()).c_str()) !=
                    0)
                    throw OutputError(file_.name(), "htslib refuses the sample name " +
                                                        std::string(table.record(i).id.view()));
        if (bcf_hdr_sync(h.get()) != 0) throw std::bad_alloc();
        return h;
    }

    // ---- VCF text, plain or BGZF ----

    // The text is made in ranges on the pool, each range wherever it falls in the file: the
    // header, then per record its fixed columns and the sample columns, which are the same
    // text in every record (the template) but for the GT digits written over them.
    // Text kept in pieces made on the pool, as one string.
    struct Pieces {
        std::vector<std::string> texts;
        std::vector<std::uint64_t> at;  // where each text starts
        std::uint64_t size = 0;

        void close() {
            at.resize(texts.size());
            size = 0;
            for (std::size_t p = 0; p < texts.size(); ++p) {
                at[p] = size;
                size += texts[p].size();
            }
        }
        // Bytes from..from+n into dst.
        void copy(std::uint64_t from, char* dst, std::size_t n) const {
            std::size_t p = static_cast<std::size_t>(std::upper_bound(at.begin(), at.end(), from) -
                                                     at.begin() - 1);
            for (; n > 0; ++p) {
                const std::uint64_t off = from - at[p];
                const std::size_t c =
                    static_cast<std::size_t>(std::min<std::uint64_t>(n, texts[p].size() - off));
                std::memcpy(dst, texts[p].data() + off, c);
                dst += c;
                from += c;
                n -= c;
            }
        }
    };

    struct Text {
        std::string head;  // the header up to FORMAT
        // The rest of the #CHROM line ("\tNAME" per individual, then a line feed) is copied
        // from the table: per 64 individuals, where the first one's tab lies in it.
        std::vector<std::uint64_t> name_at;
        std::uint64_t names = 0;
        Pieces columns;  // the template
        std::vector<std::uint64_t, LeftUnset<std::uint64_t>>
            gt_at;                             // per individual, its GT in the template
        std::vector<std::string> fixed;        // per record, CHROM to FORMAT
        std::vector<std::uint64_t> record_at;  // per record, where it starts in the file
        std::uint64_t size = 0;
    };

    // In one pass over the individuals on the pool: the pairs written, the names of the
    // #CHROM line and the template.
    void make_columns(const IndividualTable& table, const CombinationRule& rule, Text& t) {
        const std::size_t n = table.size();
        prepare(n);
        static_assert(kNamesPerMark == 64);
        t.name_at.assign((n + kNamesPerMark - 1) / kNamesPerMark, 0);
        std::vector<std::uint64_t> names_of(pieces_);
        t.columns.texts.assign(pieces_, {});
        t.gt_at.clear();
        t.gt_at.resize(n);
        in_pieces(n, pieces_, [&](std::size_t piece, std::size_t begin, std::size_t end) {
            // Built here and moved in at the end: the pieces' strings share cache lines, which
            // their threads would otherwise pass back and forth at every character.
            std::uint64_t names = 0;
            VcfNumberTexts<1024> probabilities;
            VcfNumberTexts<64> local_rates, residual_rates;
            std::string out;
            // Room for what most individuals take, so that the text is not copied as it grows.
            out.reserve((end - begin) * 40);
            for (std::size_t i = begin; i < end; ++i) {
                gather_one(table, rule, i);
                const IndividualRecord& r = table.record(i);
                if (i % kNamesPerMark == 0) t.name_at[i / kNamesPerMark] = names;
                names += 1 + r.id.size();
                out += '\t';
                t.gt_at[i] = out.size();
                out += ".|.:";
                if (run_[i] != 0) {
                    probabilities.append(out, r.best_pairs().of(run_of(i)).probability);
                    out += ':';
                    out += run_[i];
                } else {
                    out += ".:.";
                }
                out += ':';
                local_rates.append(out, r.rates.local);
                out += ':';
                residual_rates.append(out, r.rates.residual);
            }
            names_of[piece] = names;
            t.columns.texts[piece] = std::move(out);
        });
        t.columns.texts.back() += '\n';
        std::vector<std::uint64_t> names_start(pieces_);
        for (std::size_t p = 0; p < pieces_; ++p) {
            names_start[p] = t.names;
            t.names += names_of[p];
        }
        ++t.names;  // the line feed
        t.columns.close();
        in_pieces(n, pieces_, [&](std::size_t piece, std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) t.gt_at[i] += t.columns.at[piece];
            for (std::size_t m = (begin + kNamesPerMark - 1) / kNamesPerMark;
                 m * kNamesPerMark < end; ++m)
                t.name_at[m] += names_start[piece];
        });
    }

    void make_records(Text& t) const {
        t.size = t.head.size() + t.names;
        for (const SnpDescriptor& d : o_.snps.snps) {
            std::string text;
            text += d.chrom;
            text += '\t';
            text += std::to_string(d.pos);
            text += '\t';
            text += d.id.empty() ? "." : d.id;
            text += '\t';
            text += d.ref;
            text += '\t';
            if (d.alts.empty()) text += '.';
            for (std::size_t a = 0; a < d.alts.size(); ++a) {
                if (a > 0) text += ',';
                text += d.alts[a];
            }
            text += kFixedColumns;
            t.record_at.push_back(t.size);
            t.size += text.size() + t.columns.size;
            t.fixed.push_back(std::move(text));
        }
    }

    static constexpr std::size_t kNamesPerMark = 64;

    // Bytes at..at+n of the names into dst.
    static void copy_names(const IndividualTable& table, const Text& t, std::uint64_t at, char* dst,
                           std::size_t n) {
        if (t.name_at.empty()) {  // no individuals: the line feed alone
            *dst = '\n';
            return;
        }
        const std::size_t mark = static_cast<std::size_t>(
            std::upper_bound(t.name_at.begin(), t.name_at.end(), at) - t.name_at.begin() - 1);
        std::size_t i = mark * kNamesPerMark;
        std::uint64_t from = t.name_at[mark];
        for (; n > 0 && i < table.size(); ++i) {
            const std::string_view id = table.record(i).id.view();
            const std::uint64_t next = from + 1 + id.size();
            if (next > at) {
                // "\tNAME", from its byte at - from on.
                std::size_t off = static_cast<std::size_t>(at - from);
                if (off == 0) {
                    *dst++ = '\t';
                    ++at;
                    --n;
                    off = 1;
                }
                const std::size_t c = std::min(n, id.size() + 1 - off);
                std::memcpy(dst, id.data() + off - 1, c);
                dst += c;
                at += c;
                n -= c;
            }
            from = next;
        }
        if (n > 0) *dst = '\n';
    }

    // Puts the file's bytes at..at+n into dst.
    void fill(const IndividualTable& table, const Text& t, std::uint64_t at, char* dst,
              std::size_t n) const {
        auto advance = [&](std::size_t c) {
            dst += c;
            at += c;
            n -= c;
        };
        if (n > 0 && at < t.head.size()) {
            const std::size_t c =
                static_cast<std::size_t>(std::min<std::uint64_t>(n, t.head.size() - at));
            std::memcpy(dst, t.head.data() + at, c);
            advance(c);
        }
        const std::uint64_t header = t.head.size() + t.names;
        if (n > 0 && at < header) {
            const std::size_t c = static_cast<std::size_t>(std::min<std::uint64_t>(n, header - at));
            copy_names(table, t, at - t.head.size(), dst, c);
            advance(c);
        }
        while (n > 0) {
            const std::size_t k = static_cast<std::size_t>(
                std::upper_bound(t.record_at.begin(), t.record_at.end(), at) - t.record_at.begin() -
                1);
            const std::string& fixed = t.fixed[k];
            std::uint64_t off = at - t.record_at[k];
            if (off < fixed.size()) {
                const std::size_t c =
                    static_cast<std::size_t>(std::min<std::uint64_t>(n, fixed.size() - off));
                std::memcpy(dst, fixed.data() + off, c);
                advance(c);
                continue;
            }
            off -= fixed.size();
            const std::size_t c =
                static_cast<std::size_t>(std::min<std::uint64_t>(n, t.columns.size - off));
            columns(table, t, k, off, dst, c);
            advance(c);
        }
    }

    // Bytes at..at+m of record k's sample columns into dst.
    void columns(const IndividualTable& table, const Text& t, std::size_t k, std::uint64_t at,
                 char* dst, std::size_t m) const {
        t.columns.copy(at, dst, m);
        // The individuals whose GT ("x|y") has a digit in the range.
        const std::uint64_t end = at + m;
        const char* const gt = &gt_[2 * k * n_];
        for (auto g = std::lower_bound(t.gt_at.begin(), t.gt_at.end(), at < 2 ? 0 : at - 2);
             g != t.gt_at.end() && *g < end; ++g) {
            const std::size_t i = static_cast<std::size_t>(g - t.gt_at.begin());
            if (run_[i] == 0) continue;
            const char da = gt[2 * i], db = gt[2 * i + 1];
            if (da == 0 || db == 0) unmapped(table, i, k);
            if (*g >= at) dst[*g - at] = da;
            if (*g + 2 >= at && *g + 2 < end) dst[*g + 2 - at] = db;
        }
    }

    void write_text(Text& t, const IndividualTable& table, const CombinationRule& rule) {
        make_columns(table, rule, t);
        {
            const std::unique_ptr<bcf_hdr_t, HeaderDeleter> h = header(table);
            kstring_t ks = KS_INITIALIZE;
            if (bcf_hdr_format(h.get(), 0, &ks) != 0) throw std::bad_alloc();
            t.head.assign(ks.s, ks.l);
            ks_free(&ks);
        }
        if (!t.head.empty() && t.head.back() == '\n') t.head.pop_back();
        t.head += "\tFORMAT";
        make_records(t);
        auto fill_range = [&](std::uint64_t at, char* dst, std::size_t n) {
            fill(table, t, at, dst, n);
        };
        if (kind_ == VcfKind::bgzf) {
            write_bgzf(t, fill_range);
            return;
        }
        // Pieces below the output's buffer, so that it writes them from there: written from the
        // pieces themselves, 262 MB took 0.6 s of write() against 0.08 s (a million
        // individuals, ten SNPs; pieces of 1 and 4 MB alike).
        constexpr std::uint64_t kPiece = OutputFile::kFlushAt / 2;
        fill_in_order<std::string>(
            static_cast<std::size_t>((t.size + kPiece - 1) / kPiece),
            [&](std::size_t k, std::string& piece) {
                const std::uint64_t at = std::uint64_t{k} * kPiece;
                piece.resize(static_cast<std::size_t>(std::min(kPiece, t.size - at)));
                fill_range(at, piece.data(), piece.size());
            },
            [&](const std::string& piece) { file_.append(piece); });
    }

    // The BGZF, and its index from the places of the records' ends, which are what an indexer
    // reading the file back would find.
    template <class Fill>
    void write_bgzf(const Text& t, const Fill& fill_range) {
        std::vector<std::uint64_t> marks;
        VcfIndex index;
        std::uint64_t end = 0;
        if (index_) {
            // The first record's start, then each one's end.
            marks = t.record_at;
            marks.push_back(t.size);
        }
        io::write_bgzf(
            t.size, fill_range, marks,
            [&](std::size_t m, std::uint64_t offset) {
                if (m == 0)
                    index.start(offset);
                else
                    index.push(o_.snps.snps[m - 1], offset);
                end = offset;
            },
            [&](std::string_view bytes) { file_.append(bytes); });
        if (index_ && !index.finish(end, file_.written_at(), index_->written_at()))
            throw OutputError(index_->name(), "the index cannot be built");
    }

    // ---- BCF, htslib's records ----

    void write_bcf(bcf_hdr_t* h, const IndividualTable& table) {
        std::unique_ptr<htsFile, HtsCloser> f(hts_open(file_.written_at().c_str(), "wb"));
        if (!f) write_failed(file_.name());
        if (thread_count() > 1 && hts_set_threads(f.get(), static_cast<int>(thread_count())) != 0)
            write_failed(file_.name());
        if (bcf_hdr_write(f.get(), h) != 0) write_failed(file_.name());
        const std::size_t n = n_;
        std::vector<float> pp(n), lmr(n), rmr(n);
        std::vector<char> hs(n, '.');
        for (std::size_t i = 0; i < n; ++i) {
            const IndividualRecord& r = table.record(i);
            bcf_float_set_missing(pp[i]);
            if (run_[i] != 0) {
                pp[i] = as_float(r.best_pairs().of(run_of(i)).probability);
                hs[i] = run_[i];
            }
            lmr[i] = as_float(r.rates.local);
            rmr[i] = as_float(r.rates.residual);
        }
        std::vector<std::int32_t> gt(2 * n);
        const std::unique_ptr<bcf1_t, RecordDeleter> rec(bcf_init());
        const int samples = static_cast<int>(n);
        for (std::size_t k = 0; k < codings_.size(); ++k) {
            const char* const digits = &gt_[2 * k * n];
            in_pieces(n, pieces_, [&](std::size_t, std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i) {
                    if (run_[i] == 0) {
                        gt[2 * i] = bcf_gt_missing;
                        gt[2 * i + 1] = bcf_gt_missing | 1;
                        continue;
                    }
                    const char da = digits[2 * i], db = digits[2 * i + 1];
                    if (da == 0 || db == 0) unmapped(table, i, k);
                    gt[2 * i] = bcf_gt_unphased(da - '0');
                    gt[2 * i + 1] = bcf_gt_phased(db - '0');
                }
            });
            const SnpDescriptor& d = o_.snps.snps[k];
            bcf_clear(rec.get());
            rec->rid = bcf_hdr_name2id(h, d.chrom.c_str());
            rec->pos = d.pos - 1;
            std::vector<const char*> alleles{d.ref.c_str()};
            for (const std::string& a : d.alts) alleles.push_back(a.c_str());
            if (bcf_update_id(h, rec.get(), d.id.empty() ? "." : d.id.c_str()) != 0 ||
                bcf_update_alleles(h, rec.get(), alleles.data(),
                                   static_cast<int>(alleles.size())) != 0 ||
                bcf_update_genotypes(h, rec.get(), gt.data(), 2 * samples) != 0 ||
                bcf_update_format_float(h, rec.get(), "PP", pp.data(), samples) != 0 ||
                bcf_update_format_char(h, rec.get(), "HS", hs.data(), samples) != 0 ||
                bcf_update_format_float(h, rec.get(), "LMR", lmr.data(), samples) != 0 ||
                bcf_update_format_float(h, rec.get(), "RMR", rmr.data(), samples) != 0)
                throw OutputError(file_.name(),
                                  "htslib cannot build the record of " + snp_label(d));
            if (bcf_write(f.get(), h, rec.get()) != 0) write_failed(file_.name());
        }
        if (hts_close(f.release()) != 0) write_failed(file_.name());
    }

    const VcfOutputOptions o_;
    VcfKind kind_;
    OutputFile file_;
    std::unique_ptr<OutputFile> index_;
    std::vector<AlleleCoding> codings_;
    std::vector<std::array<char, 256>> coding_digits_;  // per SNP, digits_of its coding
    // Per individual: the run of the pair written, 'g' or 'l' (0: none).
    std::size_t n_ = 0;
    std::vector<char, LeftUnset<char>> run_;
    // Per SNP, then individual, its GT's two digits ('0' to '9'; 0 for a character that
    // stands for no allele): each record reads its own, in a row.
    std::vector<char, LeftUnset<char>> gt_;
    std::size_t pieces_ = 1;           // of the individuals, for the work on the pool
    std::shared_ptr<Job> letting_go_;  // of the arrays, once written
};

VcfOutput::VcfOutput(const VcfOutputOptions& options, const OpenedInputs& inputs,
                     ReplaceGuard guard)
    : impl_(std::make_unique<Impl>(options, inputs, guard)) {}

VcfOutput::~VcfOutput() = default;

void VcfOutput::write(const IndividualTable& table, const CombinationRule& rule) {
    impl_->write(table, rule);
}

void VcfOutput::files_to_commit(std::vector<OutputFile*>& into) { impl_->files_to_commit(into); }

}  // namespace quelmar
