// The one way in to a genotype input, whatever its format: opened by open_genotypes, its format
// told by its first bytes (never its name), it gives its declared counts, then per individual in
// input order the identifier and the missing alleles. Everything above this header (the rates,
// the tables, the reports, both tools) sees only what is declared here; a format is a reader of
// its own under core/formats/ and one entry in the list of formats (genotype_input.cpp).
#pragma once

#include "file_identity.hpp"
#include "genomic_region.hpp"
#include "identifier_key.hpp"
#include "missing_counts.hpp"
#include "selection_list.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelmar {

class LineReader;
class OutputFile;

struct DatasetCounts {
    int declared_individuals = 0;
    int snps = 0;
    std::string first_line;         // how the input states the individuals, for a copy of it
    bool second_line_crlf = false;  // line 2 ends in CRLF: a copy's line 2 ends so too
    // Lines 1 and 2 as the genotype format's input holds them, line ends included, for a copy of
    // the whole input; empty for the other formats.
    std::string counts_text;
};

// One SNP of a format that names and places its SNPs (VCF, BCF, the .bim of a .bed), as the
// input writes it: the ID "." (or empty) when it has none; for VCF, IDs joined by ';'.
struct SnpDescriptor {
    std::string chrom;
    std::int64_t pos;  // 1-based
    std::string id;
    std::string ref;
    std::vector<std::string> alts;
};

// Per SNP, what one individual's record holds: the SNP index of each missing allele (twice when
// both are missing), and per row of alleles read (two for a diploid record) how many SNPs from
// the first it gives an allele to; a row cut short gives none to the SNPs past its end. When
// asked for, the alleles themselves: the rows one after the other, each as long as its reach,
// one byte per SNP in the genotype format's letters, '?' for a missing allele.
struct PerSnpRecord {
    std::span<const std::uint32_t> missing_at;
    std::span<const std::uint32_t> row_reach;
    std::string_view alleles;  // empty unless wants_alleles()
    bool summed = false;       // already in sums handed to the sink (per_snp_sums)
};

// Per-SNP records summed: per SNP its missing alleles, and at reached[k - 1] the rows that give
// an allele to SNPs 0 to k - 1.
struct PerSnpSums {
    std::vector<std::int64_t> missing;
    std::vector<std::int64_t> reached;

    // Adds a record, or takes it back with sign -1.
    void add(const PerSnpRecord& r, std::int64_t sign = 1) {
        for (std::uint32_t i : r.missing_at) {
            if (i >= missing.size()) missing.resize(i + std::size_t{1}, 0);
            missing[i] += sign;
        }
        for (std::uint32_t k : r.row_reach) {
            if (k == 0) continue;
            if (k > reached.size()) reached.resize(k, 0);
            reached[k - 1] += sign;
        }
    }
    void add(const PerSnpSums& o) {
        if (o.missing.size() > missing.size()) missing.resize(o.missing.size(), 0);
        for (std::size_t i = 0; i < o.missing.size(); ++i) missing[i] += o.missing[i];
        if (o.reached.size() > reached.size()) reached.resize(o.reached.size(), 0);
        for (std::size_t k = 0; k < o.reached.size(); ++k) reached[k] += o.reached[k];
    }
    // Drops the reaches that no row has any more, so that `reached` ends where the rows do.
    void trim() {
        while (!reached.empty() && reached.back() == 0) reached.pop_back();
    }
};

// The individuals of a reader that holds them all once its input is read (a SNP-major format),
// by their number in input order: visit(begin, end, f) calls f(k, id, missing) for k from begin
// to end - 1, in order; several ranges may be visited at the same time.
class HeldIndividuals {
public:
    using Visit =
        std::function<void(std::size_t k, std::string_view id, const MissingCounts& missing)>;
    virtual ~HeldIndividuals() = default;
    virtual std::size_t count() const = 0;
    virtual void visit(std::size_t begin, std::size_t end, const Visit& f) const = 0;
};

// Told of each individual, in input order, with `line` where its record starts (0 when the
// format has no lines).
class GenotypeSink {
public:
    virtual ~GenotypeSink() = default;
    virtual void individual(std::string_view id, long line, const MissingCounts& missing) = 0;
    // The same, with the identifier's table key, computed by the thread that parsed the record
    // when the input is read on several threads.
    virtual void individual(std::string_view id, long line, const MissingCounts& missing,
                            const IdentifierKey& key) {
        (void)key;
        individual(id, line, missing);
    }
    // A hint, some individuals ahead, of the key of an individual the sink will be told of.
    virtual void coming(const IdentifierKey& key) { (void)key; }
    // Once the last individual has been told, before any warning on the input's problems: a sink
    // that decides on its individuals later says what it found here, in its place among them.
    virtual void individuals_end() {}
    // Every individual at once, instead of individual(id, 0, missing) for each in order, from
    // a reader that holds them all: false, having taken none, when the sink takes them only
    // one by one.
    virtual bool all_individuals(const HeldIndividuals& held) {
        (void)held;
        return false;
    }

    // Asked once: whether the sink is told per_snp() of each individual, right before its
    // individual(), and whether with the alleles. The others cost nothing per SNP.
    virtual bool wants_per_snp() const { return false; }
    virtual bool wants_alleles() const { return false; }
    virtual void per_snp(const PerSnpRecord& snps) { (void)snps; }
    // Asked once, when wants_per_snp(): whether the reader may hand over the sums of runs of
    // records (computed where they were parsed), each before the run's first individual, and
    // mark those records `summed`; they are still told one by one.
    virtual bool wants_per_snp_sums() const { return false; }
    virtual void per_snp_sums(const PerSnpSums& sums) { (void)sums; }
    // Asked once, when the sums are handed over: whether the sink picks the records it is told
    // (record_wanted), so that the reader need not build the others' while it parses.
    virtual bool picks_records() const { return false; }
    // When picks_records(): asked of each individual, in input order, before its per_snp();
    // false skips per_snp() for it, its record then counting in the sums alone.
    virtual bool record_wanted(const IdentifierKey& key) {
        (void)key;
        return true;
    }
    // What a SNP-major format (its SNPs as records) gives instead of per_snp(), whose records
    // it could only build by keeping every missing allele of the file: per SNP, in file order
    // and before the individuals, the missing alleles and the alleles read there over the
    // individuals the table keeps (a later record of an identifier counts for none). Such a
    // format gives no alleles.
    virtual void snp_totals(std::uint32_t snp, std::int64_t missing, std::int64_t alleles) {
        (void)snp;
        (void)missing;
        (void)alleles;
    }
};

struct GenotypeSummary {
    long blocks = 0;  // individuals read (identifier lines that gave an identifier)
    long chunks = 0;  // the chunks it was read in; 0 when read on one thread
};

struct GenotypeReadOptions {
    // Several threads may parse the input at once (the sink is still told in input order).
    bool in_chunks = false;
    // When set, the input cut down to the selected SNPs is written here, in the genotype
    // format, as it is read.
    OutputFile* selected_copy = nullptr;
    // When set, the whole input (after the region) is written here in the genotype format: a
    // copy of the text for the genotype format, the SNPs' alleles written out for the others.
    OutputFile* whole_copy = nullptr;
    // The descriptors of the selected SNPs are kept as the records are read, for
    // selected_snps() after it, when the format reads them there anyway (VCF, BCF): a pass of
    // their own would read the whole input once more.
    bool describe_selected = false;
};

// What a VCF of the selected SNPs needs of the input (quelmarmerge --vcf-output), and no more:
// the contigs it declares, as VCF header lines, and the descriptors of the selected SNPs alone,
// so that memory grows with the selection, not with the input's SNP count.
struct SelectedSnps {
    // "##contig=<ID=...>" per contig, in the input's order: a VCF's or BCF's header lines, the
    // chromosomes of a .bim.
    std::vector<std::string> contig_lines;
    std::vector<SnpDescriptor> snps;  // per selected SNP, in input order
};

// What is fixed when an input is opened, before its counts are known.

struct GenotypeOpenOptions {
    // Only the SNPs whose position lies in the region are read: counts().snps,
    // snp_descriptors() and every SNP index of read() (the selection, the per-SNP records, the
    // copy) are those of the input cut down to them, in input order. A format without positions
    // leaves it unread: its reader gives no descriptors, and the caller refuses the region.
    std::optional<GenomicRegion> region;
    // The input is our copy of a stream (GenotypeFormat::reads_a_file): no file of its own lies
    // beside it, such as an index.
    bool copy_of_stream = false;
};

// An input opened with its counts read.
class GenotypeReader {
public:
    virtual ~GenotypeReader() = default;
    // The name diagnostics give the input.
    virtual const std::string& name() const = 0;
    // The file as opened, so that no output is written over it.
    virtual const FileIdentity& identity() const = 0;
    // Its size as stored, when known (else 0): a hint for sizing tables.
    virtual std::size_t stored_bytes() const = 0;
    virtual const DatasetCounts& counts() const = 0;
    // Whether its format names and places its SNPs: cheap, asked before any descriptor.
    virtual bool places_snps() const { return false; }
    // Per SNP of the input (after the region), in input order, when places_snps(); else null.
    // Built on the first call (it may read the input or a companion file once more) and kept
    // from then on, so that it is asked only where names are to be looked up.
    virtual const std::vector<SnpDescriptor>* snp_descriptors() const { return nullptr; }
    // The contigs and the descriptors of the selected SNPs (indices of the input after the
    // region), when places_snps(); else nothing. Those kept by a read() asked to
    // describe_selected for this selection, or else by a pass of their own that keeps nothing
    // of the other SNPs.
    virtual std::optional<SelectedSnps> selected_snps(const SnpSelection& selection) const {
        (void)selection;
        return std::nullopt;
    }
    // Reads every individual into `sink`, once. Warns, once per kind of problem, as the
    // format's reader says; throws InputError for an input that cannot be read.
    virtual GenotypeSummary read(const SnpSelection& selection, GenotypeSink& sink,
                                 const GenotypeReadOptions& options) = 0;
};

// A format: whether an input's first bytes (decompressed, as many as `probe_bytes` or the whole
// input if shorter) are of it, and how to open such an input, its reader handed over with
// nothing consumed.
struct GenotypeFormat {
    const char* name;
    std::size_t probe_bytes;
    bool (*probe)(std::string_view first_bytes);
    std::unique_ptr<GenotypeReader> (*open)(const std::string& path,
                                            std::unique_ptr<LineReader> input,
                                            const GenotypeOpenOptions& options);
    // Whether `path` is opened again (the records counted before they are read): a stream is
    // then first copied whole to a file of ours, which is opened in its place.
    bool reads_a_file = false;
};

// Opens a genotype input ("-": standard input) in the first format whose probe accepts it, and
// reads its counts. A stream is read once; for a format that reads a file, it is copied to a
// file of ours in $TMPDIR, removed with the reader. Throws InputError (OutputError when the copy
// cannot be written).
std::unique_ptr<GenotypeReader> open_genotypes(const std::string& path,
                                               const GenotypeOpenOptions& options = {});

// The genotype format's reader of an input that has just been through read_counts.
std::unique_ptr<GenotypeReader> genotype_file_reader(LineReader& in, DatasetCounts counts);

}  // namespace quelmar
