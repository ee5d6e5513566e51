#include "per_individual.hpp"

#include "fixed_point.hpp"
#include "thread_pool.hpp"

#include <cmath>
#include <cstdio>

namespace quelmar {

namespace {

void append_number(std::string& out, std::int64_t v) {
    out += '\t';
    out += std::to_string(v);
}

}  // namespace

void append_individual_row(std::string& out, std::string_view id, const MissingCounts& missing,
                           const MissingRates& rates, std::int64_t selected, std::int64_t snps) {
    out += id;
    append_number(out, missing.local);
    append_number(out, local_alleles(selected));
    out += '\t';
    append_general(out, rates.local);
    append_number(out, missing.residual);
    append_number(out, residual_alleles(selected, snps));
    out += '\t';
    append_general(out, rates.residual);
    out += '\n';
}

namespace {

constexpr std::size_t kRowsPerPiece = 32768;

// A rate is its count over the alleles, rounded once: times the alleles it rounds back to the
// count exactly, for any count below 2^51.
MissingCounts counts_of(const MissingRates& rates, std::int64_t local, std::int64_t residual) {
    return MissingCounts{std::llround(rates.local * static_cast<double>(local)),
                         std::llround(rates.residual * static_cast<double>(residual))};
}

struct Piece {
    std::string rows;
    RateHistogram rates;
};

}  // namespace

void write_individual_rows(OutputFile* table, RateHistogram* rates, const Dataset& dataset,
                           const std::vector<MissingCounts>& missing) {
    const IndividualTable& individuals = dataset.individuals;
    const std::size_t n = individuals.size();
    const std::int64_t selected = dataset.selection.count();
    const std::int64_t local = local_alleles(selected);
    const std::int64_t residual = residual_alleles(selected, dataset.counts.snps);
    auto fill = [&](std::size_t k, Piece& piece) {
        piece.rows.clear();
        if (rates != nullptr) piece.rates = RateHistogram();
        const std::size_t begin = k * kRowsPerPiece;
        const std::size_t end = std::min(n, begin + kRowsPerPiece);
        for (std::size_t m = begin; m < end; ++m) {
            const IndividualRecord& r = individuals.record(m);
            if (rates != nullptr) piece.rates.add(r.rates.local, r.rates.residual);
            if (table != nullptr)
                append_individual_row(
                    piece.rows, r.id.view(),
                    missing.empty() ? counts_of(r.rates, local, residual) : missing[m], r.rates,
                    selected, dataset.counts.snps);
        }
    };
    auto take = [&](const Piece& piece) {
        if (rates != nullptr) rates->add(piece.rates);
        if (table == nullptr) return;
        table->append(piece.rows);
    };
    fill_in_order<Piece>((n + kRowsPerPiece - 1) / kRowsPerPiece, fill, take);
}

}  // namespace quelmar
