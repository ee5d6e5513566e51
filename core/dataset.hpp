// The dataset both tools work on: the genotype input's counts, the SNP selection and the table of
// individuals with their missing-data rates. One object, built by read_dataset and passed to
// everything that uses it; nothing about a dataset lives anywhere else.
#pragma once

#include "genotype_file.hpp"
#include "genotype_input.hpp"
#include "individual_table.hpp"
#include "line_reader.hpp"
#include "missing_rates.hpp"
#include "pairs_file.hpp"
#include "selection_list.hpp"

#include <functional>
#include <string_view>

namespace quelmar {

struct Dataset {
    DatasetCounts counts;
    SnpSelection selection;
    IndividualTable individuals;
    long identifier_blocks = 0;  // identifier lines that gave an identifier
    long duplicates = 0;         // blocks refused because their identifier came earlier

    MissingRates rates_of(const MissingCounts& missing) const {
        return missing_rates(missing, selection.count(), counts.snps);
    }
};

// The sink of quelmarmerge's pairs files: each block's best pair into its individual's record.
class PairsIntoTable : public PairsSink {
public:
    PairsIntoTable(IndividualTable& table, Run run) : table_(table), run_(run) {}
    bool best_pair(std::string_view id, std::string_view first, std::string_view second,
                   double probability) override {
        return table_.store_pair(id, run_, first, second, probability);
    }

private:
    IndividualTable& table_;
    Run run_;
};

// Told of each individual whose record was added (not of a refused duplicate), in file order.
using IndividualAdded = std::function<void(std::string_view id, const MissingCounts& missing,
                                           const MissingRates& rates)>;

// Told of the per-SNP record of each individual whose record was added, in input order.
using SnpsAdded = std::function<void(const PerSnpRecord& snps)>;
// Per SNP, from a SNP-major input: its missing alleles and alleles read (GenotypeSink::snp_totals).
using SnpTotals =
    std::function<void(std::uint32_t snp, std::int64_t missing, std::int64_t alleles)>;

// What a reading hands out beyond the table.
struct ReadExtras {
    IndividualAdded added;  // each individual added
    SnpsAdded snps_added;   // each individual added, per SNP
    // When set (and snps_added is not), the per-SNP records of the individuals added, summed;
    // summed where they are parsed when the reader can, the refused duplicates' taken back.
    PerSnpSums* snp_sums = nullptr;
    SnpTotals snp_totals;       // instead, per SNP, from a SNP-major input
    bool with_alleles = false;  // the per-SNP records hold the alleles
    // The input cut down to the selected SNPs, in the genotype format.
    OutputFile* selected_copy = nullptr;
    // The whole input, in the genotype format.
    OutputFile* whole_copy = nullptr;
    // The reader keeps the selected SNPs' descriptors as it reads (GenotypeReadOptions).
    bool describe_selected = false;
};

// Reads the individuals of an opened genotype input into dataset.individuals, after
// dataset.counts and dataset.selection are set. A record whose identifier came earlier prints
// "Error redondant subjects ID" on standard output (as scripts expect) and keeps the first
// record.
void read_individuals(GenotypeReader& genotypes, Dataset& dataset, const ReadExtras& extras = {});

// The same for a genotype file that has been through read_counts.
void read_individuals(LineReader& genotypes, Dataset& dataset, const IndividualAdded& added = {});

}  // namespace quelmar
