/*
 * Turns calls that arrive SNP by SNP into the genotype format's two lines per individual, for up
 * to two outputs. add() packs each call into one byte, appending it to a SNP-major array in memory
 * for the selected copy and to a sample-major block for the whole copy; flush_block() spools that
 * block when it is full. finish() then writes the header lines from the gathered positions and
 * type letters and walks the samples, decoding each byte through kCallLetters. The calls must come
 * in file order, with finish() after the last of them.
 */
#include "snp_major_copy.hpp"

#include "allele_coding.hpp"
#include "diagnostics.hpp"
#include "output_file.hpp"
#include "settings.hpp"
#include "snp_major.hpp"
#include "spool_file.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace quelmar {

namespace {

// The characters a call's alleles may be written as; a call's byte is 15 * first + second.
constexpr std::string_view kSymbols = "0123456789ACGT?";
// The index of '?' in kSymbols.
constexpr std::uint8_t kMissingSymbol = 14;
constexpr std::size_t kSymbolCount = 15;

// A character outside kSymbols gives npos, which the cast turns into 0xFF, the mark add() uses for
// an allele without a symbol.
std::uint8_t symbol_of(char c) { return static_cast<std::uint8_t>(kSymbols.find(c)); }

// A call's byte back to its two characters.
constexpr std::array<std::array<char, 2>, 256> kCallLetters = [] {
    // With A at 10 and G at 12, the call A G is 10 * 15 + 12 = 162, and 162 / 15 and 162 % 15 give
    // the two back. The largest byte in use is 14 * 15 + 14 = 224; the check on first keeps the
    // entries from 225 up from reading past kSymbols.
    std::array<std::array<char, 2>, 256> t{};
    for (std::size_t b = 0; b < 256; ++b) {
        const std::size_t first = b / kSymbolCount, second = b % kSymbolCount;
        t[b] = {first < kSymbolCount ? kSymbols[first] : '?', kSymbols[second]};
    }
    return t;
}();

constexpr std::size_t kSpooledText = std::size_t{1} << 20;  // lines 3 and 4 kept before spooling

// Copies in pieces of at most kSpooledText bytes. An empty spool gives an empty piece, but the
// loop then never starts, so its step of zero does no harm.
void copy_spool(const SpoolFile& from, OutputFile& to) {
    std::vector<char> piece(std::min<std::uint64_t>(from.size(), kSpooledText));
    for (std::uint64_t at = 0; at < from.size(); at += piece.size()) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), from.size() - at));
        from.read_at(piece.data(), n, at);
        to.append(std::string_view(piece.data(), n));
    }
}

// One genotype line of `snps` alleles, '\n' ended, appended to `b`: the `half` character
// (0 the call's first allele) of the call at `call(i)` for SNP i.
template <class Call>
void append_line(std::string& b, std::size_t snps, int half, const Call& call) {
    // Without this return, p[-1] below would overwrite the byte before the line.
    if (snps == 0) {
        b += '\n';
        return;
    }
    const std::size_t at = b.size();
    b.resize(at + 2 * snps);
    char* p = b.data() + at;
    for (std::size_t i = 0; i < snps; ++i) {
        *p++ = kCallLetters[static_cast<unsigned char>(call(i))][static_cast<std::size_t>(half)];
        *p++ = ' ';
    }
    // The line feed takes the place of the last space, so the line is exactly 2 * snps bytes.
    p[-1] = '\n';
}

void append_identifier(std::string& b, const std::string& id) {
    b += "Patient#";
    b += id;
    b += '\n';
}

}  // namespace

std::size_t spool_budget() { return settings().spool_bytes; }

SnpMajorCopies::SnpMajorCopies(const std::string& file, const SnpMajorCounts& samples, int snps,
                               const SnpSelection& selection, OutputFile* selected,
                               OutputFile* whole)
    : file_(file),
      samples_(samples),
      snps_(std::max(snps, 0)),
      selection_(selection),
      selected_(selected),
      whole_(whole),
      n_(samples.samples()) {
    if (whole_ == nullptr) return;
    const std::string what = "--global-input";
    calls_ = std::make_unique<SpoolFile>(what);
    positions_ = std::make_unique<SpoolFile>(what);
    types_ = std::make_unique<SpoolFile>(what);
    // A call takes one byte, so a quarter of the budget over the samples is the SNPs per block:
    // 4,000,000 bytes and 1,000 samples give 1,000. The inner max avoids dividing by zero samples,
    // the outer one keeps a block from having no SNPs.
    block_snps_ = std::max<std::size_t>(1, spool_budget() / 4 / std::max<std::size_t>(n_, 1));
}

// Defined here because the header only declares SpoolFile, and unique_ptr needs the complete type
// to delete it.
SnpMajorCopies::~SnpMajorCopies() = default;

bool SnpMajorCopies::wants(long snp) const {
    return whole_ != nullptr || (selected_ != nullptr && selection_.selected(snp));
}

void SnpMajorCopies::add(long snp, const SnpDescriptor& d, std::span<const std::uint8_t> calls,
                         long line) {
    const AlleleCoding coding(d, file_);
    std::array<std::uint8_t, 256> symbol;
    // Indices the SNP has no allele for keep 0xFF. kNoAllele is itself index 0xFF, so its entry is
    // set after the fill.
    symbol.fill(0xFF);
    for (int i = 0; i < coding.alleles(); ++i)
        symbol[static_cast<std::size_t>(i)] = symbol_of(coding.letter(i));
    symbol[kNoAllele] = kMissingSymbol;
    // Tested again here because a whole copy also brings in SNPs outside the selection.
    const bool into_selected = selected_ != nullptr && selection_.selected(snp);
    char* selected_row = nullptr;
    if (into_selected) {
        selected_calls_.resize(selected_calls_.size() + n_);
        // Taken after the resize, which may move the array.
        selected_row = selected_calls_.data() + selected_calls_.size() - n_;
        selected_positions_ += ' ';
        selected_positions_ += std::to_string(d.pos);
        selected_types_ += coding.type_letter();
        ++selected_seen_;
    }
    if (whole_ != nullptr && block_.empty()) block_.resize(block_snps_ * n_);
    for (std::size_t s = 0; s < n_; ++s) {
        const std::uint8_t a = calls[2 * s], b = calls[2 * s + 1];
        const std::uint8_t first = symbol[a], second = symbol[b];
        if (first == 0xFF || second == 0xFF)
            throw InputError(file_, line,
                             "sample " + samples_.id(s) + " has allele " +
                                 std::to_string(first == 0xFF ? a : b) + " at " + snp_label(d) +
                                 ", which has " + counted(coding.alleles(), "allele", "alleles"));
        // At most 224, so it fits a byte; values above 127 may be negative as char, hence the
        // casts to unsigned char wherever the table is indexed.
        const char byte = static_cast<char>(first * kSymbolCount + second);
        if (selected_row != nullptr) selected_row[s] = byte;
        if (whole_ != nullptr) block_[s * block_snps_ + in_block_] = byte;
    }
    if (whole_ == nullptr) return;
    // Each position brings its own leading space, so the line reads "P 123 456"; the type letters
    // have no separator.
    positions_text_ += ' ';
    positions_text_ += std::to_string(d.pos);
    types_text_ += coding.type_letter();
    if (positions_text_.size() >= kSpooledText) {
        positions_->append(positions_text_);
        positions_text_.clear();
    }
    if (types_text_.size() >= kSpooledText) {
        types_->append(types_text_);
        types_text_.clear();
    }
    if (++in_block_ == block_snps_) flush_block();
}

// Packing moves rows towards the front in rising sample order, so no row is overwritten before it
// has moved: with 3 SNPs in a block of 4, row 1 goes from byte 4 to byte 3. Source and target can
// overlap, hence memmove.
void SnpMajorCopies::flush_block() {
    if (in_block_ == 0) return;
    // A short last block is packed to rows of its own length.
    if (in_block_ < block_snps_)
        for (std::size_t s = 1; s < n_; ++s)
            std::memmove(block_.data() + s * in_block_, block_.data() + s * block_snps_, in_block_);
    // The offset is the spool's size before the append, so this must come first.
    blocks_.push_back({calls_->size(), static_cast<std::uint32_t>(in_block_)});
    calls_->append(std::string_view(block_.data(), n_ * in_block_));
    in_block_ = 0;
}

void SnpMajorCopies::finish() {
    if (whole_ != nullptr) write_whole();
    if (selected_ != nullptr) write_selected();
}

// Relies on add() having been called for exactly snps_ SNPs: the header and the tile are sized by
// snps_, while the rows are filled from the blocks.
void SnpMajorCopies::write_whole() {
    flush_block();
    positions_->append(positions_text_);
    types_->append(types_text_);
    OutputFile& out = *whole_;
    std::string& b = out.buffer();
    b += std::to_string(n_);
    b += '\n';
    b += std::to_string(snps_);
    b += "\nP";
    copy_spool(*positions_, out);
    out.buffer() += '\n';
    copy_spool(*types_, out);
    out.buffer() += '\n';
    const auto snps = static_cast<std::size_t>(snps_);
    // Samples whose calls fit the budget together: 1,000,000 bytes over 300 SNPs give 3,333, over
    // 2,000,000 SNPs give 0. With neither SNPs nor samples it is 0 too, and the branch below then
    // writes no individual.
    const std::size_t per_pass = snps == 0 ? n_ : spool_budget() / snps;
    if (per_pass == 0) {
        // A sample's calls alone pass the budget: each line read back a block at a time.
        std::size_t widest = 0;
        for (const Block& k : blocks_) widest = std::max<std::size_t>(widest, k.snps);
        std::vector<char> row(widest);
        for (std::size_t s = 0; s < n_; ++s) {
            append_identifier(out.buffer(), samples_.id(s));
            for (int half = 0; half < 2; ++half) {
                for (const Block& k : blocks_) {
                    calls_->read_at(row.data(), k.snps, k.offset + s * k.snps);
                    std::string& t = out.buffer();
                    for (std::size_t j = 0; j < k.snps; ++j) {
                        t += kCallLetters[static_cast<unsigned char>(row[j])]
                                         [static_cast<std::size_t>(half)];
                        t += ' ';
                    }
                    out.maybe_flush();
                }
                std::string& t = out.buffer();
                if (snps > 0) t.pop_back();
                t += '\n';
            }
        }
        return;
    }
    // Samples s0 to s1 at once: block k's calls of them, as the spool holds them, at
    // tile + (s1 - s0) * (the SNPs before k).
    std::vector<char> tile(std::min(per_pass, n_) * snps);
    // before[k] is the number of SNPs in the blocks ahead of block k.
    std::vector<std::size_t> before(blocks_.size());
    for (std::size_t k = 1; k < blocks_.size(); ++k)
        before[k] = before[k - 1] + blocks_[k - 1].snps;
    for (std::size_t s0 = 0; s0 < n_; s0 += per_pass) {
        const std::size_t m = std::min(per_pass, n_ - s0);
        // Neighbouring samples' rows are adjacent within a block, so one read per block fetches
        // all m. With blocks of 4 and 3 SNPs and m = 2, block 1 starts at tile byte 8, and the
        // second sample's calls are bytes 4 to 7 and 11 to 13.
        for (std::size_t k = 0; k < blocks_.size(); ++k)
            calls_->read_at(tile.data() + m * before[k], m * blocks_[k].snps,
                            blocks_[k].offset + s0 * blocks_[k].snps);
        for (std::size_t s = s0; s < s0 + m; ++s) {
            std::string& t = out.buffer();
            append_identifier(t, samples_.id(s));
            for (std::size_t half = 0; half < 2; ++half) {
                if (snps == 0) {
                    t += '\n';
                    continue;
                }
                const std::size_t start = t.size();
                t.resize(start + 2 * snps);
                char* p = t.data() + start;
                for (std::size_t k = 0; k < blocks_.size(); ++k) {
                    const char* calls = tile.data() + m * before[k] + (s - s0) * blocks_[k].snps;
                    for (std::size_t j = 0; j < blocks_[k].snps; ++j) {
                        *p++ = kCallLetters[static_cast<unsigned char>(calls[j])][half];
                        *p++ = ' ';
                    }
                }
                p[-1] = '\n';
            }
            out.maybe_flush();
        }
    }
}

void SnpMajorCopies::write_selected() {
    OutputFile& out = *selected_;
    std::string& b = out.buffer();
    b += std::to_string(n_);
    b += '\n';
    // Counted by add(), unlike the whole copy's count, which the constructor is given.
    b += std::to_string(selected_seen_);
    b += "\nP";
    b += selected_positions_;
    b += '\n';
    b += selected_types_;
    b += '\n';
    const std::size_t k = selected_seen_;
    // A sample's calls lie n_ bytes apart here: with 3 samples, sample 1 reads bytes 1, 4, 7 and
    // so on.
    for (std::size_t s = 0; s < n_; ++s) {
        std::string& t = out.buffer();
        append_identifier(t, samples_.id(s));
        for (int half = 0; half < 2; ++half)
            append_line(t, k, half,
                        [this, s](std::size_t i) { return selected_calls_[i * n_ + s]; });
        out.maybe_flush();
    }
}

}  // namespace quelmar
