// Safe writing of an output file.
//
// A run that fails half-way must not leave a half-written file under the name the user gave,
// nor destroy the file an earlier run left there, nor ever write over one of its own inputs. A
// regular-file target is therefore written to a temporary file in the same directory and renamed
// over the target only once everything is written and synced; the temporary file is named
// ".NAME.XXXXXX" (NAME shortened when the whole would pass the file system's name limit) and is
// removed by any signal that ends the run. A name that stands for a descriptor ("-",
// /dev/stdout, /dev/fd/N, /proc/self/fd/N) is written through that descriptor, as the shell's
// own redirection would be, and so is an existing target that is not a regular file (a pipe, a
// terminal, /dev/null), which cannot be replaced. Output goes through one large buffer. A name
// ending in ".gz" is written gzip-compressed as BGZF, one ending in ".zst" zstd-compressed.
#pragma once

#include "file_identity.hpp"
#include "output_encoding.hpp"
#include "thread_pool.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelmar {

// Which existing files an output refuses to replace, judged by their first 64 KiB of text: a
// swapped argument must not destroy days of an inference program's work. A file the output
// could itself have written is never refused; --force lifts the refusal.
enum class ReplaceGuard {
    none,                      // --force
    pairs_files,               // an output that is itself a genotype file
    pairs_and_genotype_files,  // every other output
};

// Whether the bytes an output is given are encoded by the name's suffix, or go out as they are:
// those of another writer (htslib's BGZF and BCF), which writes them through written_at().
enum class OutputBytes { encoded_by_name, as_given };

class OutputFile {
public:
    static constexpr std::size_t kFlushAt = 1 << 20;
    static constexpr std::string_view kStandardOutput = "-";

    // Opens the target for writing; throws OutputError naming it with the system's reason, or
    // when it is the same file as one of `inputs`, or an existing file that `guard` refuses.
    explicit OutputFile(const std::string& path, const OpenedInputs& inputs = {},
                        ReplaceGuard guard = ReplaceGuard::none,
                        OutputBytes bytes = OutputBytes::encoded_by_name);
    // Without commit(), the temporary file is removed and the target is left untouched.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Text appended here is written out as the buffer fills and at commit().
    std::string& buffer() { return buf_; }
    void maybe_flush() {
        if (buf_.size() >= kFlushAt) flush();
    }
    // The same as appending `text` to buffer() and maybe_flush(), but a long text, on a file
    // written as it is (not compressed), goes out without being copied into the buffer first.
    void append(std::string_view text);
    // The same as appending each of `texts` in turn; on a file written as it is, texts that
    // together fill the buffer go out at once (writev) without being copied into it.
    void append_all(std::span<const std::string> texts);
    // Appends bytes `offset` to `offset + length` of the regular file open on `from` (named
    // `from_name` in messages), after what was appended before: copied by the kernel where it
    // can (copy_file_range), through memory otherwise. Throws InputError when the file ends
    // before, OutputError when the output cannot be written.
    void append_file_range(int from, const std::string& from_name, std::uint64_t offset,
                           std::uint64_t length);
    // A name under which another writer opens the file and writes it whole, before commit():
    // the temporary file, or the descriptor written through.
    std::string written_at() const;
    // The name diagnostics give the output.
    const std::string& name() const { return target_; }
    // Whether the output is a regular file that a writer can read back (to index it).
    bool can_be_read_back() const { return !temp_.empty(); }
    // Writes what is left, syncs, closes and puts the file in place. Throws OutputError.
    void commit();
    // As commit(), but the file it replaced, if any, is let go by the caller: returns a
    // descriptor open on it (-1 when none), whose closing frees its blocks.
    int commit_holding_replaced();
    // The first half of commit(): writes what is left, syncs and closes, so that commit() then
    // only puts the file in place. Files apart may be synced at once on several threads.
    // Throws OutputError.
    void sync();
    // Starts sync() on the pool, for a file to which nothing more is appended: its last writes
    // and its sync go on while the run does the rest. sync() and commit() then wait for it and
    // throw what it threw, where they would have thrown it themselves.
    void start_sync();

private:
    void sync_here();
    void open_descriptor(int fd);
    void open_path(const std::string& path);
    void refuse_if_input(const FileIdentity& id) const;
    void flush();
    void write_out(std::string_view bytes);
    void write_out_all(std::span<const std::string> texts, std::size_t bytes);
    void after_written(std::size_t bytes);
    void discard() noexcept;

    ReplaceGuard guard_;
    std::string target_;  // the name the user gave, as diagnostics show it
    std::string final_;   // where the file lands: links of the last component followed
    std::string temp_;    // empty when writing directly
    OpenedInputs inputs_;
    int fd_ = -1;
    std::size_t written_ = 0;  // bytes written so far
    unsigned mode_ = 0;
    bool keep_owner_ = false;  // the target existed: give the new file its owner and group
    unsigned owner_ = 0;
    unsigned group_ = 0;
    int flush_first_ = -1;  // 1 or 2: the stdio stream to flush before each write, for order
    std::string buf_;
    std::unique_ptr<io::Encoder> encoder_;  // none for plain text
    std::string encoded_;
    bool synced_ = false;
    std::shared_ptr<Job> uncaching_;  // the cached pages of the file replaced let go
    std::shared_ptr<Job> syncing_;    // start_sync()'s job, until sync() takes it
};

// Texts appended to an output in the order given, on the pool, so that the thread that hands
// them over goes on meanwhile: one job at a time writes what is queued, started once
// kWriteFrom bytes wait (a job and a write per small text would cost the thread that hands
// them over more than the writing saves it). While it lasts, nothing else touches the file. Its
// memory stays within kMostQueued bytes: append() waits beyond that.
class QueuedAppends {
public:
    static constexpr std::size_t kMostQueued = std::size_t{16} << 20;
    static constexpr std::size_t kWriteFrom = OutputFile::kFlushAt;
    static constexpr std::size_t kMostWritten = 4 * OutputFile::kFlushAt;  // in one write

    explicit QueuedAppends(OutputFile& file) : file_(file) {}
    // Waits for what was queued; what an append threw is lost (see finish()).
    ~QueuedAppends();
    QueuedAppends(const QueuedAppends&) = delete;
    QueuedAppends& operator=(const QueuedAppends&) = delete;

    // Queues `text`, which is swapped for an empty string of the memory some earlier text had.
    void append(std::string& text);
    // Returns once everything queued is written; rethrows the first error of the writing.
    void finish();

private:
    void write_queued();
    void start_writer(std::unique_lock<std::mutex>& lock);
    void wait_for_writer();

    OutputFile& file_;
    std::mutex mutex_;
    std::condition_variable room_;
    std::deque<std::string> queued_;
    std::vector<std::string> spare_;
    std::size_t queued_bytes_ = 0;
    bool writing_ = false;
    std::exception_ptr error_;
    std::shared_ptr<Job> writer_;
};

// Commits the files in order, the non-null ones, each synced on the pool beside the others first:
// what is in place when one fails is what committing them one after the other left.
void commit_in_order(std::span<OutputFile* const> files);
// The same, but the files replaced are let go (their blocks freed) by jobs added to `releases`,
// which the caller waits for when it likes: freeing a large file takes milliseconds that the
// end of the run can overlap.
void commit_in_order(std::span<OutputFile* const> files,
                     std::vector<std::shared_ptr<Job>>& releases);

// The descriptor that an output name stands for: "-" and /dev/stdout are 1, /dev/stderr 2,
// /dev/fd/N and /proc/self/fd/N are N.
std::optional<int> descriptor_named(std::string_view path);

// Throws OutputError when `output` names the same file (device and inode) as one of `inputs`, by
// path: an early refusal before any input is read. OutputFile checks again on what it opens.
void refuse_output_over_input(const std::string& output, const std::vector<std::string>& inputs);

// What the start of an existing file's text shows it to be, for ReplaceGuard.
enum class ExistingFileKind { other, pairs_file, genotype_file };
ExistingFileKind kind_of_existing_text(std::string_view start);
// Throws OutputError when `output` names an existing regular file that `guard` refuses to
// replace; names of descriptors and files that are not regular are never refused. Called before
// any input is read, so that the refusal comes at once; OutputFile checks again.
void refuse_to_replace(const std::string& output, ReplaceGuard guard);

}  // namespace quelmar
