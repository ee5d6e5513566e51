// Readers of the two inputs both programs share: the SNP selection list and the genotype file.
//
// They fill the dataset counts, the selection table and one patient record per individual with
// its local rate (missing alleles at the selected SNPs) and residual rate (at the others). Each
// reader has a file-name form and a form that takes an open LineReader, so a program can read
// the genotype file in one pass (counts first, then individuals; a pipe can be read only once)
// and tests and fuzzers can feed text from memory.
#pragma once

#include "line_reader.hpp"
#include "patient_table.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quelmar {

// Declared on lines 1 and 2 of the genotype file.
extern int nbpatients;
extern int nbsnps;

// Which SNPs are selected, by 0-based SNP index. Neither a declared SNP count nor one large SNP
// number may cost memory out of proportion to the selection list: dense flags are kept only
// while they stay small or compact, and otherwise lookups go to the sorted index list.
struct SelectionTable {
    static constexpr std::size_t kDenseLimit = std::size_t{1} << 20;
    std::vector<std::uint8_t> flags;   // flags[i] for i < flags.size(); may be empty
    std::vector<std::int64_t> indices; // every selected index, increasing, once each
    // Beside dense flags: per column of a genotype line, 0xff at the allele column (2i) of
    // each selected SNP, else 0, then 32 zero bytes; a line is tallied 16 or 32 columns at a
    // time.
    std::vector<std::uint8_t> selected_columns = std::vector<std::uint8_t>(32, 0);

    bool selected(std::int64_t i) const;
    void assign(std::vector<std::int64_t> sorted_unique);
};

// Reads lines 1 and 2 into nbpatients and nbsnps. Throws InputError when there are fewer than
// two lines or either line does not start with a decimal count.
void lire_infos(const std::string& nomf);
void lire_infos(LineReader& in);

// Reads the first line of the selection list. A number out of 1..nbsnps prints
// "SNPs %d out of range\n" on standard output and is skipped; a number listed twice is
// selected and counted once.
void lire_fichier_choix_snps(const std::string& nomf, int& nbssnp, SelectionTable& tabSNP);
void lire_fichier_choix_snps(LineReader& in, int& nbssnp, SelectionTable& tabSNP);

// What the genotype scan met, for the callers' checks.
struct ScanSummary {
    long blocks = 0;  // identifier lines that gave an identifier
};

// Scans the individual blocks (line 5 on) and adds one record per individual. The LineReader
// form accepts a reader that is fresh or has just been through lire_infos.
// `added`, when given, is told of each individual whose record was added (not of a refused
// duplicate), in file order, with its two missing-allele counts.
using OnIndividual =
    std::function<void(std::string_view numero, std::int64_t nbdml, std::int64_t nbdmg)>;
ScanSummary lire_fichier_inp(const std::string& nomf, const SelectionTable& tabSNP, int nbssnp,
                             const OnIndividual& added = {});
ScanSummary lire_fichier_inp(LineReader& in, const SelectionTable& tabSNP, int nbssnp,
                             const OnIndividual& added = {});

// Turns one individual's counts into its two rates and adds its record.
// Returns whether the record was added (false for a duplicate identifier).
bool ajnp(std::string_view numero, std::int64_t nbdml, std::int64_t nbdmg, int nbssnp);
// The same with the identifier's index hash, from prefetch_patient.
bool ajnp(std::string_view numero, std::int64_t nbdml, std::int64_t nbdmg, int nbssnp,
          IdentifierHash h);

// Adds the missing alleles of one genotype line to the two counts.
void count_missing(std::string_view line, const SelectionTable& tabSNP, std::int64_t& nbdml,
                   std::int64_t& nbdmg);

}  // namespace quelmar
