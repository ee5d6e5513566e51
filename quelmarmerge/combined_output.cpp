#include "combined_output.hpp"

#include "bytes.hpp"
#include "decisions.hpp"
#include "default_rule.hpp"
#include "fixed_point.hpp"
#include "haplotype_counts.hpp"
#include "output_file.hpp"
#include "table_number.hpp"
#include "thread_pool.hpp"
#include "vcf_output.hpp"

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quelmar {

namespace {

constexpr std::string_view kHeader = "IND: Patient#";

// One record's room at the end of `out`, written through a pointer so that a record costs no
// call per piece. The constructor's bound covers everything put; the destructor trims the rest.
class RecordRoom {
public:
    // The string must not be resized by other code while the room lives, since that could move the
    // storage p_ points into.
    RecordRoom(std::string& out, std::size_t most) : out_(out) {
        const std::size_t start = out.size();
        out.resize(start + most);
        p_ = out.data() + start;
    }
    ~RecordRoom() {
        // The bound has to hold by itself: put hands on no limit, and this check comes only once
        // the writing is over.
        assert(p_ <= out_.data() + out_.size() && "a record outgrew its bound");
        out_.resize(static_cast<std::size_t>(p_ - out_.data()));
    }
    RecordRoom(const RecordRoom&) = delete;
    RecordRoom& operator=(const RecordRoom&) = delete;

    // Room for the printf("%.*f") of v: any double's takes at most 330 bytes at 9 decimals.
    static std::size_t fixed_room(double v, int precision) {
        return small_fixed(v, precision) ? kSmallFixedMax : 330;
    }
    void put(std::string_view s) { p_ = put_bytes(p_, s); }
    void put_fixed(double v, int precision) {
        if (small_fixed(v, precision)) {
            p_ = put_fixed_again(p_, v, precision);
        } else {
            std::string text;
            append_fixed(text, v, precision);
            put(text);
        }
    }

private:
    std::string& out_;
    char* p_;
};

}  // namespace

std::optional<Run> chosen_run(const IndividualRecord& r, const CombinationRule& rule) {
    if (rule.cutoff) {
        const BestPairs& p = r.best_pairs();
        const double cutoff = *rule.cutoff;
        if (p.global.probability >= cutoff) return Run::global;
        if (p.direct.probability >= cutoff) return Run::direct;
        return std::nullopt;
    }
    // The first version wrote 1 - residual >= 0.4 and 1 - local >= 0.6: the same limits for
    // every double (1 - x is exact from 0.5 on; near 0.4 every double was checked).
    if (!written_by_default_rule(r.rates.local, r.rates.residual)) return std::nullopt;
    return r.rates.local >= r.rates.residual ? Run::global : Run::direct;
}

namespace {

void append_record(std::string& out, const IndividualRecord& r, Run run,
                   const CombinationRule& rule) {
    const HaplotypePair& pair = r.best_pairs().of(run);
    const std::string_view marker = run == Run::global ? "\t(g)" : "\t(l)";
    constexpr std::string_view kLocal = "\tTxMD_direct = ";
    constexpr std::string_view kResidual = " TxMD_global = ";
    // Each put below must be counted here: 1 for the line break after the id, 6 for the two
    // separators of 3 bytes, 1 for the last line break.
    std::size_t most = kHeader.size() + r.id.size() + 1 + pair.first.size() + pair.second.size() +
                       6 + RecordRoom::fixed_room(pair.probability, 3) + marker.size() + 1;
    if (!rule.cutoff)
        most += kLocal.size() + RecordRoom::fixed_room(r.rates.local, 2) + kResidual.size() +
                RecordRoom::fixed_room(r.rates.residual, 2);
    RecordRoom room(out, most);
    room.put(kHeader);
    room.put(r.id);
    room.put("\n");
    room.put(pair.first);
    room.put(" , ");
    room.put(pair.second);
    room.put(" , ");
    room.put_fixed(pair.probability, 3);
    room.put(marker);
    // The default rule's line also shows the two rates that chose it.
    if (!rule.cutoff) {
        room.put(kLocal);
        room.put_fixed(r.rates.local, 2);
        room.put(kResidual);
        room.put_fixed(r.rates.residual, 2);
    }
    room.put("\n");
}

// With threads to spare, the records are formatted in pieces at once and written in order.
constexpr std::size_t kRecordsPerPiece = 16384;

struct Piece {
    std::string text;
    std::string decisions;
    CombinedSummary summary;
};

// Texts written to one file in the order they are handed over, by another thread, so that the
// thread handing them over goes on with its own file meanwhile. A few wait at most.
class QueuedWrites {
public:
    explicit QueuedWrites(OutputFile& file) : file_(file) {}
    // Hands `text` over, leaving in it an emptied earlier one to fill again; dropped once the
    // writing has failed (its error is thrown by write_all).
    void put(std::string& text) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return queue_.size() < kMostWaiting || failed_; });
        if (failed_) return;
        queue_.push_back(std::move(text));
        text = std::string();
        if (!spare_.empty()) {
            text.swap(spare_.back());
            spare_.pop_back();
        }
        changed_.notify_all();
    }
    // No text comes after those handed over.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }
    // Writes the texts as they come, until close(); throws OutputError.
    void write_all() {
        std::string text;
        for (;;) {
            std::unique_lock lock(mutex_);
            if (text.capacity() > 0) {
                text.clear();
                spare_.push_back(std::move(text));
            }
            changed_.wait(lock, [&] { return !queue_.empty() || closed_; });
            if (queue_.empty()) return;
            text = std::move(queue_.front());
            queue_.pop_front();
            changed_.notify_all();
            lock.unlock();
            try {
                file_.append(text);
            } catch (...) {
                lock.lock();
                failed_ = true;
                changed_.notify_all();
                throw;
            }
        }
    }

private:
    static constexpr std::size_t kMostWaiting = 4;
    OutputFile& file_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> queue_;
    std::vector<std::string> spare_;
    bool closed_ = false;
    bool failed_ = false;
};

// The combined file and the decisions table, from one walk of the records: the combined file
// written by the calling thread, the table by `decisions` (null: none).
void write_in_pieces(OutputFile& file, QueuedWrites* decisions, const IndividualTable& table,
                     const CombinationRule& rule, bool file_order, CombinedSummary& summary) {
    const WalkOrder order = file_order ? WalkOrder() : table.walk_order();
    const std::size_t n = table.size();
    auto fill = [&](std::size_t k, Piece& piece) {
        piece.text.clear();
        piece.decisions.clear();
        piece.summary = CombinedSummary{};
        auto write = [&](const IndividualRecord& r) {
            ++piece.summary.read;
            if (decisions != nullptr) append_decision_row(piece.decisions, r, rule);
            const std::optional<Run> run = chosen_run(r, rule);
            if (!run) return;
            append_record(piece.text, r, *run, rule);
            ++(*run == Run::global ? piece.summary.global : piece.summary.direct);
        };
        const std::size_t begin = k * kRecordsPerPiece;
        const std::size_t end = std::min(n, begin + kRecordsPerPiece);
        if (file_order)
            for (std::size_t m = begin; m < end; ++m) write(table.record(m));
        else
            table.walk(order, begin, end, write);
    };
    auto take = [&](Piece& piece) {
        file.append(piece.text);
        if (decisions != nullptr) decisions->put(piece.decisions);
        summary.read += piece.summary.read;
        summary.global += piece.summary.global;
        summary.direct += piece.summary.direct;
    };
    fill_in_order<Piece>((n + kRecordsPerPiece - 1) / kRecordsPerPiece, fill, take);
}

}  // namespace

bool append_combined_record(std::string& out, const IndividualRecord& r,
                            const CombinationRule& rule) {
    const std::optional<Run> run = chosen_run(r, rule);
    if (run) append_record(out, r, *run, rule);
    return run.has_value();
}

CombinedSummary write_combined_file(const std::string& path, const Dataset& dataset,
                                    const CombinationRule& rule, const OpenedInputs& inputs,
                                    const CombinedOutputOptions& options) {
    CombinedSummary summary;
    OutputFile file(path, inputs, options.guard);
    std::unique_ptr<OutputFile> decisions;
    if (!options.decisions_path.empty()) {
        decisions = std::make_unique<OutputFile>(options.decisions_path, inputs, options.guard);
        decisions->buffer() += kDecisionsHeader;
    }
    std::unique_ptr<OutputFile> counts_file;
    if (!options.haplotype_counts_path.empty()) {
        counts_file =
            std::make_unique<OutputFile>(options.haplotype_counts_path, inputs, options.guard);
        counts_file->buffer() += kHaplotypeCountsHeader;
    }
    std::unique_ptr<VcfOutput> vcf;
    if (options.vcf != nullptr)
        vcf = std::make_unique<VcfOutput>(*options.vcf, inputs, options.guard);
    const IndividualTable& table = dataset.individuals;
    if (thread_count() > 1 && table.size() > kRecordsPerPiece) {
        // Each file is written by a thread of its own, the records formatted on the pool and
        // the haplotypes counted there meanwhile: no file's writes wait for another's. The
        // haplotypes' gathering is queued first, as counting them is the longest of the work.
        std::optional<HaplotypeCounts> counts;
        if (counts_file) counts.emplace(table, rule);
        std::optional<QueuedWrites> queued;
        if (decisions) queued.emplace(*decisions);
        std::vector<std::function<void()>> writers;
        writers.emplace_back([&] {
            struct CloseAtEnd {
                std::optional<QueuedWrites>& queued;
                ~CloseAtEnd() {
                    if (queued) queued->close();
                }
            } close_at_end{queued};
            write_in_pieces(file, queued ? &*queued : nullptr, table, rule, options.file_order,
                            summary);
        });
        if (queued) writers.emplace_back([&] { queued->write_all(); });
        if (counts_file) writers.emplace_back([&] { counts->write(*counts_file); });
        auto write_all = [&] {
            run_in_order(writers.size(), [&](std::size_t k) { writers[k](); });
        };
        if (!vcf) {
            write_all();
        } else {
            // The VCF, the longest of the work, is made here while the other files are written
            // on the pool: its compression takes the threads their writes leave idle, and this
            // thread works on it to the end instead of waiting for it. Their failures come
            // first, as when the VCF was written after them.
            const std::shared_ptr<Job> others = submit(write_all);
            const WaitForJob wait_for_others{others};
            std::exception_ptr vcf_failed;
            try {
                vcf->write(table, rule);
            } catch (...) {
                vcf_failed = std::current_exception();
            }
            others->wait();
            if (std::exception_ptr e = others->take_error()) std::rethrow_exception(e);
            if (vcf_failed) std::rethrow_exception(vcf_failed);
        }
    } else {
        auto write = [&](const IndividualRecord& r) {
            ++summary.read;
            if (decisions) {
                append_decision_row(decisions->buffer(), r, rule);
                decisions->maybe_flush();
            }
            const std::optional<Run> run = chosen_run(r, rule);
            if (!run) return;
            append_record(file.buffer(), r, *run, rule);
            ++(*run == Run::global ? summary.global : summary.direct);
            file.maybe_flush();
        };
        if (options.file_order) {
            for (std::size_t n = 0; n < table.size(); ++n) write(table.record(n));
        } else {
            table.walk(write);
        }
        // Counted apart from the writing: the rows are sorted, whatever the order walked.
        if (counts_file) write_haplotype_counts(*counts_file, table, rule);
        if (vcf) vcf->write(table, rule);
    }
    // Synced beside one another, then put in place in this order.
    std::vector<OutputFile*> files{&file, decisions.get(), counts_file.get()};
    if (vcf) vcf->files_to_commit(files);
    commit_in_order(files);
    return summary;
}

}  // namespace quelmar
