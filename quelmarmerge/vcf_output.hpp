// quelmarmerge --vcf-output: the combined pairs as a phased VCF or BCF of the selected SNPs, so
// that the tools of the field (frequencies, association, a genome browser) read them.
//
// One record per selected SNP, one sample column per individual of the table (the first record
// of each identifier, as everywhere else: a later duplicate has no column, so the names stay
// unique as a VCF needs). A pair's allele characters go back to allele indices through the same
// AlleleCoding that wrote the inference program's input. The text of a record is formatted here
// (htslib's formatting of a million sample columns is slow): the columns of every individual are
// built once, with the FORMAT fields that do not change from SNP to SNP, and each record copies
// them and writes its two GT digits per individual. The text is made in ranges on the pool; a
// .vcf.gz is compressed there too, in the BGZF blocks of the other .gz outputs, and its index
// built from the records' places. htslib builds the header's lines, writes a BCF from its own
// records and builds the BCF's index.
#pragma once

#include "combined_output.hpp"
#include "genotype_input.hpp"
#include "individual_table.hpp"
#include "output_file.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quelmar {

// How the file is written, by its name: ".bcf" BCF (by htslib), ".gz" BGZF-compressed VCF (both
// can be indexed), anything else VCF text as the other outputs write it (".zst" compressed, "-"
// standard output).
enum class VcfKind { text, bgzf, bcf };
VcfKind vcf_kind_for(std::string_view path);

// A probability or rate of the sample columns: printf's "%.6g", as the tables write it, and "."
// for a rate that is not a number.
void append_vcf_number(std::string& out, double v);

// append_vcf_number through the texts of the numbers last written, by their bits, in N places:
// a million individuals' rates take few values (counts over the SNPs), so most of them are
// copied rather than formatted again. One per field and thread.
template <std::size_t N>
class VcfNumberTexts {
public:
    void append(std::string& out, double v) {
        const auto bits = std::bit_cast<std::uint64_t>(v);
        Entry& e = entries_[(bits * 0x9e3779b97f4a7c15u) >> (64 - kBits)];
        if (e.size != 0 && e.bits == bits) {
            out.append(e.text, e.size);
            return;
        }
        const std::size_t at = out.size();
        append_vcf_number(out, v);
        const std::size_t n = out.size() - at;
        if (n > sizeof e.text) return;
        e.bits = bits;
        e.size = static_cast<std::uint8_t>(n);
        std::memcpy(e.text, out.data() + at, n);
    }

private:
    static_assert(std::has_single_bit(N) && N > 1);
    static constexpr int kBits = std::bit_width(N) - 1;
    struct Entry {
        std::uint64_t bits = 0;
        std::uint8_t size = 0;  // 0: empty
        char text[23];
    };
    std::array<Entry, N> entries_{};
};

struct VcfOutputOptions {
    std::string path;
    bool write_index = false;    // also PATH.csi
    std::string command;         // the command line, after the program's name
    SelectedSnps snps;           // of the genotype input
    std::string genotypes;       // the genotype input's name, for its SNPs' errors
    std::string pairs_files[2];  // the global and direct runs' files, for their pairs' errors
};

class VcfOutput {
public:
    // Opens the output and its index under the output rules; throws OutputError.
    VcfOutput(const VcfOutputOptions& options, const OpenedInputs& inputs, ReplaceGuard guard);
    ~VcfOutput();
    VcfOutput(const VcfOutput&) = delete;
    VcfOutput& operator=(const VcfOutput&) = delete;

    // Writes the whole file (and builds its index) under temporary names. Throws InputError
    // for a pair that does not fit the SNPs (a character that stands for none of a SNP's
    // alleles, haplotypes of another length), OutputError when it cannot be written.
    void write(const IndividualTable& table, const CombinationRule& rule);
    // The file, then its index, to be put in place in that order (commit_in_order).
    void files_to_commit(std::vector<OutputFile*>& into);

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace quelmar
