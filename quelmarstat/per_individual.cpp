#include "per_individual.hpp"

#include "fixed_point.hpp"
#include "short_string.hpp"
#include "thread_pool.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace quelmar {

namespace {

// Writes the separator before the value, so the row ends without a trailing tab.
void append_number(std::string& out, std::int64_t v) {
    out += '\t';
    out += std::to_string(v);
}

}  // namespace

// The column order must match kPerIndividualHeader.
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
// llround, inline where it is exact: below 2^52 a value less its truncation is exact.
std::int64_t rounded(double x) {
    if (!(std::fabs(x) < 0x1p52)) return std::llround(x);
    auto i = static_cast<std::int64_t>(x);
    const double rest = x - static_cast<double>(i);
    if (rest >= 0.5)
        ++i;
    else if (rest <= -0.5)
        --i;
    return i;
}

MissingCounts counts_of(const MissingRates& rates, std::int64_t local, std::int64_t residual) {
    return MissingCounts{rounded(rates.local * static_cast<double>(local)),
                         rounded(rates.residual * static_cast<double>(residual))};
}

struct Piece {
    // The rows, text[0, used): written in place, the vector's size only grown.
    std::vector<char> text;
    std::size_t used = 0;
    // Per pair of counts whose rates are those counts' (see RateBinsByCount), the individuals;
    // the others' rates counted one by one.
    std::vector<std::uint32_t> pairs;
    RateHistogram rates;
    bool rates_used = false;
};

// Per count of one column's alleles, the rate it gives and that rate's bins in the page's
// histogram: a row whose rate is its count's to the bit takes them, any other finds its own.
class RateBinsByCount {
public:
    RateBinsByCount(std::int64_t alleles, std::size_t rows) {
        constexpr std::int64_t kMost = 1 << 16;
        if (alleles <= 0 || alleles >= kMost || static_cast<std::size_t>(alleles) >= rows) return;
        for (std::int64_t c = 0; c <= alleles; ++c) {
            rate_.push_back(static_cast<double>(c) / static_cast<double>(alleles));
            bins_.push_back(RateHistogram::bins_of(rate_.back()));
        }
    }
    // Null when the rate is not the count's.
    const RateHistogram::Bins* find(std::int64_t count, double rate) const {
        if (count < 0 || static_cast<std::uint64_t>(count) >= rate_.size() ||
            rate_[static_cast<std::size_t>(count)] != rate)
            return nullptr;
        return &bins_[static_cast<std::size_t>(count)];
    }
    // The counts it knows: 0 to counts() - 1; none when it knows none.
    std::size_t counts() const { return rate_.size(); }
    double rate(std::size_t count) const { return rate_[count]; }
    const RateHistogram::Bins& bins(std::size_t count) const { return bins_[count]; }

private:
    std::vector<double> rate_;
    std::vector<RateHistogram::Bins> bins_;
};

// A rate's columns (its count, the alleles and the rate) formatted once per count: a column of
// a million rows holds only as many rates as there are alleles, plus one. A row takes the text
// when its rate is the one this count gives, to the bit; any other is formatted as it comes.
// Each text lies in a slot of kSlot bytes, copied whole: a copy of a fixed size is a few moves.
class RateColumns {
public:
    static constexpr std::size_t kSlot = 32;
    // What put() may write, at most: a count and the alleles of 20 digits, a rate of 24 bytes.
    static constexpr std::size_t kRoom = 72;

    RateColumns(std::int64_t alleles, std::size_t rows) : alleles_(alleles) {
        constexpr std::int64_t kMost = 1 << 16;
        if (alleles < 0 || alleles >= kMost || static_cast<std::size_t>(alleles) >= rows) return;
        std::string t;
        for (std::int64_t c = 0; c <= alleles; ++c) {
            const double rate = static_cast<double>(c) / static_cast<double>(alleles);
            t.clear();
            append_columns(t, c, rate);
            if (t.size() > kSlot) {
                rate_.clear();
                return;
            }
            std::array<char, kSlot>& slot = text_.emplace_back();
            slot.fill(0);
            std::memcpy(slot.data(), t.data(), t.size());
            size_.push_back(static_cast<unsigned char>(t.size()));
            rate_.push_back(rate);
        }
    }
    // Writes the columns at `out`, which has kRoom bytes; returns their end.
    char* put(char* out, std::int64_t count, double rate) const {
        if (count >= 0 && static_cast<std::uint64_t>(count) < rate_.size() &&
            rate_[static_cast<std::size_t>(count)] == rate) {
            std::memcpy(out, text_[static_cast<std::size_t>(count)].data(), kSlot);
            return out + size_[static_cast<std::size_t>(count)];
        }
        std::string t;
        append_columns(t, count, rate);
        std::memcpy(out, t.data(), t.size());
        return out + t.size();
    }

private:
    void append_columns(std::string& out, std::int64_t count, double rate) const {
        append_number(out, count);
        append_number(out, alleles_);
        out += '\t';
        append_general(out, rate);
    }
    std::int64_t alleles_;
    std::vector<std::array<char, kSlot>> text_;
    std::vector<unsigned char> size_;
    std::vector<double> rate_;
};

}  // namespace

void write_individual_rows(OutputFile* table, RateHistogram* rates, const Dataset& dataset,
                           const std::vector<MissingCounts>& missing) {
    const IndividualTable& individuals = dataset.individuals;
    const std::size_t n = individuals.size();
    const std::int64_t selected = dataset.selection.count();
    const std::int64_t local = local_alleles(selected);
    const std::int64_t residual = residual_alleles(selected, dataset.counts.snps);
    const RateColumns local_columns(table != nullptr ? local : -1, n);
    const RateColumns residual_columns(table != nullptr ? residual : -1, n);
    const RateBinsByCount local_bins(rates != nullptr ? local : -1, n);
    const RateBinsByCount residual_bins(rates != nullptr ? residual : -1, n);
    // Individuals share few pairs of counts: those are counted per pair, and each pair's bins
    // taken once at the end.
    constexpr std::size_t kMostPairs = std::size_t{1} << 15;
    const std::size_t residual_counts = residual_bins.counts();
    const std::size_t pair_count = local_bins.counts() * residual_counts;
    const bool by_pairs = pair_count > 0 && pair_count <= kMostPairs;
    std::vector<std::uint64_t> pairs(by_pairs ? pair_count : 0, 0);
    auto fill = [&](std::size_t k, Piece& piece) {
        piece.used = 0;
        if (piece.rates_used) piece.rates = RateHistogram();
        piece.rates_used = false;
        if (by_pairs) piece.pairs.assign(pair_count, 0);
        const std::size_t begin = k * kRowsPerPiece;
        const std::size_t end = std::min(n, begin + kRowsPerPiece);
        for (std::size_t m = begin; m < end; ++m) {
            const IndividualRecord& r = individuals.record(m);
            const MissingCounts c =
                missing.empty() ? counts_of(r.rates, local, residual) : missing[m];
            if (rates != nullptr) {
                const RateHistogram::Bins* l = local_bins.find(c.local, r.rates.local);
                const RateHistogram::Bins* b = residual_bins.find(c.residual, r.rates.residual);
                if (l != nullptr && b != nullptr && by_pairs) {
                    ++piece.pairs[static_cast<std::size_t>(c.local) * residual_counts +
                                  static_cast<std::size_t>(c.residual)];
                } else {
                    piece.rates_used = true;
                    if (l != nullptr && b != nullptr)
                        piece.rates.add(r.rates.local, *l, r.rates.residual, *b);
                    else
                        piece.rates.add(r.rates.local, r.rates.residual);
                }
            }
            if (table != nullptr) {
                const std::string_view id = r.id.view();
                const std::size_t room =
                    id.size() + sizeof(ShortString) + 2 * RateColumns::kRoom + 1;
                if (piece.used + room > piece.text.size())
                    piece.text.resize(std::max(2 * piece.text.size(), piece.used + room));
                char* out = piece.text.data() + piece.used;
                // An identifier short enough to be held inline lies in the string's own bytes:
                // all of them copied at once.
                if (id.size() < sizeof(ShortString))
                    std::memcpy(out, id.data(), sizeof(ShortString));
                else
                    std::memcpy(out, id.data(), id.size());
                out += id.size();
                out = local_columns.put(out, c.local, r.rates.local);
                out = residual_columns.put(out, c.residual, r.rates.residual);
                *out++ = '\n';
                piece.used = static_cast<std::size_t>(out - piece.text.data());
            }
        }
    };
    auto take = [&](const Piece& piece) {
        if (rates != nullptr && piece.rates_used) rates->add(piece.rates);
        for (std::size_t i = 0; i < piece.pairs.size(); ++i) pairs[i] += piece.pairs[i];
        if (table == nullptr) return;
        table->append(std::string_view(piece.text.data(), piece.used));
    };
    fill_in_order<Piece>((n + kRowsPerPiece - 1) / kRowsPerPiece, fill, take);
    for (std::size_t i = 0; i < pairs.size(); ++i)
        if (pairs[i] != 0) {
            const std::size_t l = i / residual_counts, b = i % residual_counts;
            rates->add(local_bins.rate(l), local_bins.bins(l), residual_bins.rate(b),
                       residual_bins.bins(b), static_cast<std::int64_t>(pairs[i]));
        }
}

}  // namespace quelmar
