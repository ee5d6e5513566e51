// The dataset both tools work on: the genotype file's counts, the SNP selection and the table of
// individuals with their missing-data rates. One object, built by read_dataset and passed to
// everything that uses it; nothing about a dataset lives anywhere else.
#pragma once

#include "genotype_file.hpp"
#include "individual_table.hpp"
#include "line_reader.hpp"
#include "missing_rates.hpp"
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

// Told of each individual whose record was added (not of a refused duplicate), in file order.
using IndividualAdded = std::function<void(std::string_view id, const MissingCounts& missing,
                                           const MissingRates& rates)>;

// Sees the genotype file's lines from line 3 on, and learns in file order whether each identified
// block entered the table, for outputs built from the lines themselves.
class GenotypeObserver {
public:
    virtual ~GenotypeObserver() = default;
    virtual void line(GenotypeSink::LineKind kind, std::string_view text, bool in_block) = 0;
    // The oldest identified block not yet decided was added (true) or refused as a duplicate.
    virtual void block_fate(bool added) = 0;
};

// Reads the individuals of a genotype reader that has been through read_counts into
// dataset.individuals, after dataset.counts and dataset.selection are set. A block whose
// identifier came earlier prints "Error redondant subjects ID" on standard output (as scripts
// expect) and keeps the first block's record.
void read_individuals(LineReader& genotypes, Dataset& dataset, const IndividualAdded& added = {},
                      GenotypeObserver* observer = nullptr);

}  // namespace quelmar
