#include "vcf_output.hpp"

#include "allele_coding.hpp"
#include "diagnostics.hpp"
#include "fixed_point.hpp"
#include "thread_pool.hpp"

#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/hts_log.h>
#include <htslib/kstring.h>
#include <htslib/vcf.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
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

// Runs body(piece, begin, end) over `n` individuals cut into `pieces`, in order of pieces.
template <class Body>
void in_pieces(std::size_t n, std::size_t pieces, Body&& body) {
    auto one = [&](std::size_t piece) {
        body(piece, n * piece / pieces, n * (piece + 1) / pieces);
    };
    if (pieces == 1)
        one(0);
    else
        run_in_order(pieces, one);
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
struct BgzfCloser {
    void operator()(BGZF* f) const { bgzf_close(f); }
};

[[noreturn]] void write_failed(const std::string& name) {
    const int err = errno;
    throw OutputError(name, err != 0 ? system_reason(err) : "cannot be written");
}

// A rate or probability as the tables write it (%.6g); "." for a rate that is not a number.
void append_value(std::string& out, double v) {
    if (std::isnan(v))
        out += '.';
    else
        append_general(out, v);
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
    }

    void write(const IndividualTable& table, const CombinationRule& rule) {
        const std::size_t n = table.size();
        pieces_ = n >= 2 * kIndividualsPerPiece && thread_count() > 1
                      ? std::min<std::size_t>(n / kIndividualsPerPiece, 64)
                      : 1;
        gather(table, rule);
        const std::unique_ptr<bcf_hdr_t, HeaderDeleter> h = header(table);
        if (kind_ == VcfKind::bcf)
            write_bcf(h.get(), table);
        else
            write_text(h.get(), table);
        if (index_) {
            const unsigned threads = thread_count();
            if (bcf_index_build3(file_.written_at().c_str(), index_->written_at().c_str(), 14,
                                 threads > 1 ? static_cast<int>(threads) : 0) != 0)
                throw OutputError(index_->name(), "the index cannot be built");
        }
    }

    void commit() {
        file_.commit();
        if (index_) index_->commit();
    }

private:
    // Per individual of the table, in its order, the pair written and the fields that stay.
    void gather(const IndividualTable& table, const CombinationRule& rule) {
        const std::size_t n = table.size();
        const std::size_t snps = codings_.size();
        first_.assign(n, nullptr);
        second_.assign(n, nullptr);
        run_.assign(n, 0);
        in_pieces(n, pieces_, [&](std::size_t, std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                const IndividualRecord& r = table.record(i);
                const std::optional<Run> run = chosen_run(r, rule);
                if (!run) continue;
                const HaplotypePair& pair = r.best_pairs().of(*run);
                // An individual chosen without a pair in that run's file is written without one.
                if (!(pair.probability > 0)) continue;
                if (pair.first.size() != snps || pair.second.size() != snps)
                    throw InputError(o_.pairs_files[*run == Run::global ? 0 : 1],
                                     "the " + std::string(run_name(*run)) + " pair of individual " +
                                         std::string(r.id.view()) + " has haplotypes of " +
                                         std::to_string(pair.first.size()) + " and " +
                                         std::to_string(pair.second.size()) +
                                         " alleles, not one per selected SNP (" +
                                         std::to_string(snps) +
                                         "), so the VCF output cannot hold it");
                first_[i] = pair.first.view().data();
                second_[i] = pair.second.view().data();
                run_[i] = *run == Run::global ? 'g' : 'l';
            }
        });
    }

    Run run_of(std::size_t i) const { return run_[i] == 'g' ? Run::global : Run::direct; }
    static const char* run_name(Run run) { return run == Run::global ? "global" : "direct"; }

    [[noreturn]] void unmapped(const IndividualTable& table, std::size_t i, std::size_t k,
                               char c) const {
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

    // ---- VCF text, plain (through the OutputFile) or BGZF (htslib's) ----

    void write_text(bcf_hdr_t* h, const IndividualTable& table) {
        std::unique_ptr<BGZF, BgzfCloser> bgzf;
        if (kind_ == VcfKind::bgzf) {
            // Level 1, as the tools' other .gz outputs: at a million samples the records are
            // hundreds of MB (262 MB for ten SNPs), which level 6 took 0.58 s to compress and
            // level 1 0.13 s, on 8 threads.
            bgzf.reset(bgzf_open(file_.written_at().c_str(), "w1"));
            if (!bgzf) write_failed(file_.name());
            if (thread_count() > 1 &&
                bgzf_mt(bgzf.get(), static_cast<int>(thread_count()), 256) != 0)
                write_failed(file_.name());
        }
        auto put = [&](std::string_view text) {
            if (!bgzf) {
                file_.append(text);
            } else if (bgzf_write(bgzf.get(), text.data(), text.size()) !=
                       static_cast<ssize_t>(text.size())) {
                write_failed(file_.name());
            }
        };
        kstring_t ks = KS_INITIALIZE;
        if (bcf_hdr_format(h, 0, &ks) != 0) throw std::bad_alloc();
        std::string text(ks.s, ks.l);
        ks_free(&ks);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        text += "\tFORMAT";
        for (std::size_t i = 0; i < table.size(); ++i) {
            text += '\t';
            text += table.record(i).id.view();
        }
        text += '\n';
        put(text);

        const std::size_t n = table.size();
        const std::size_t pieces = pieces_;
        // The sample columns of every record, formatted in pieces at once; each record writes
        // its GT digits over them.
        std::vector<std::string> piece_text(pieces);
        std::vector<std::size_t> gt_at(n);
        in_pieces(n, pieces, [&](std::size_t piece, std::size_t begin, std::size_t end) {
            std::string& out = piece_text[piece];
            out.reserve((end - begin) * 32);
            for (std::size_t i = begin; i < end; ++i) {
                const IndividualRecord& r = table.record(i);
                out += '\t';
                gt_at[i] = out.size();
                out += ".|.:";
                if (first_[i] != nullptr) {
                    append_value(out, r.best_pairs().of(run_of(i)).probability);
                    out += ':';
                    out += run_[i];
                } else {
                    out += ".:.";
                }
                out += ':';
                append_value(out, r.rates.local);
                out += ':';
                append_value(out, r.rates.residual);
            }
        });
        piece_text.back() += '\n';

        for (std::size_t k = 0; k < codings_.size(); ++k) {
            const std::array<char, 256> digit = digits_of(codings_[k]);
            in_pieces(n, pieces, [&](std::size_t piece, std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i) {
                    if (first_[i] == nullptr) continue;
                    const char a = first_[i][k], b = second_[i][k];
                    const char da = digit[static_cast<unsigned char>(a)];
                    const char db = digit[static_cast<unsigned char>(b)];
                    if (da == 0 || db == 0) unmapped(table, i, k, da == 0 ? a : b);
                    piece_text[piece][gt_at[i]] = da;
                    piece_text[piece][gt_at[i] + 2] = db;
                }
            });
            const SnpDescriptor& d = o_.snps.snps[k];
            text.clear();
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
            put(text);
            for (const std::string& t : piece_text) put(t);
        }
        if (bgzf && bgzf_close(bgzf.release()) != 0) write_failed(file_.name());
    }

    // ---- BCF, htslib's records ----

    void write_bcf(bcf_hdr_t* h, const IndividualTable& table) {
        std::unique_ptr<htsFile, HtsCloser> f(hts_open(file_.written_at().c_str(), "wb"));
        if (!f) write_failed(file_.name());
        if (thread_count() > 1 && hts_set_threads(f.get(), static_cast<int>(thread_count())) != 0)
            write_failed(file_.name());
        if (bcf_hdr_write(f.get(), h) != 0) write_failed(file_.name());
        const std::size_t n = first_.size();
        std::vector<float> pp(n), lmr(n), rmr(n);
        std::vector<char> hs(n, '.');
        for (std::size_t i = 0; i < n; ++i) {
            const IndividualRecord& r = table.record(i);
            bcf_float_set_missing(pp[i]);
            if (first_[i] != nullptr) {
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
            const std::array<char, 256> digit = digits_of(codings_[k]);
            in_pieces(n, pieces_, [&](std::size_t, std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i) {
                    if (first_[i] == nullptr) {
                        gt[2 * i] = bcf_gt_missing;
                        gt[2 * i + 1] = bcf_gt_missing | 1;
                        continue;
                    }
                    const char a = first_[i][k], b = second_[i][k];
                    const char da = digit[static_cast<unsigned char>(a)];
                    const char db = digit[static_cast<unsigned char>(b)];
                    if (da == 0 || db == 0) unmapped(table, i, k, da == 0 ? a : b);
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
    // Per individual: the chosen pair's haplotypes (null: none written) and its run, 'g' or 'l'.
    std::vector<const char*> first_, second_;
    std::vector<char> run_;
    std::size_t pieces_ = 1;  // of the individuals, for the work on the pool
};

VcfOutput::VcfOutput(const VcfOutputOptions& options, const OpenedInputs& inputs,
                     ReplaceGuard guard)
    : impl_(std::make_unique<Impl>(options, inputs, guard)) {}

VcfOutput::~VcfOutput() = default;

void VcfOutput::write(const IndividualTable& table, const CombinationRule& rule) {
    impl_->write(table, rule);
}

void VcfOutput::commit() { impl_->commit(); }

}  // namespace quelmar
