#include "output_file.hpp"

#include "byte_source.hpp"
#include "diagnostics.hpp"
#include "line_reader.hpp"
#include "temporary_files.hpp"
#include "thread_pool.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quelmar {

namespace {

std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

unsigned default_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666u & ~static_cast<unsigned>(mask);
}

FileIdentity identity(const struct stat& st) {
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino), S_ISREG(st.st_mode)};
}

// Follows the links of the last component as open() would, so that a dangling link is written
// through (the file it names is created, the link kept) like the shell's ">" does.
std::string follow_links(const std::string& path) {
    std::string p = path;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        if (hops == 40) throw OutputError(path, system_reason(ELOOP));
        std::string to(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        const ssize_t n = ::readlink(p.c_str(), to.data(), to.size());
        if (n < 0) throw OutputError(path, system_reason(errno));
        to.resize(static_cast<std::size_t>(n));
        p = (to.starts_with('/') || p.find('/') == std::string::npos) ? to
                                                                      : directory_of(p) + "/" + to;
    }
}

// ".BASE.XXXXXX" in the target's directory, BASE cut so the name fits the file system's limit.
std::string temporary_template(const std::string& final_path) {
    const std::string dir = directory_of(final_path);
    long name_max = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    if (name_max <= 0) name_max = NAME_MAX;
    std::string base = base_of(final_path);
    const std::size_t room = static_cast<std::size_t>(name_max) - 8;  // "." and ".XXXXXX"
    if (base.size() > room) base.resize(room);
    return dir + "/." + base + ".XXXXXX";
}

// The first kGuardBytes of the text of the regular file at `path` (decoded when compressed);
// what cannot be read or decoded is simply not known.
constexpr std::size_t kGuardBytes = 64 * 1024;
std::string text_at_start(const std::string& path) {
    std::string raw(kGuardBytes, '\0');
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    std::size_t got = 0;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        while (got < raw.size()) {
            const ssize_t n = ::read(fd, raw.data() + got, raw.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    raw.resize(got);
    std::string text;
    try {
        // A compressed pairs file is as precious as a plain one. The text is cut short where
        // its compressed bytes are: what was decoded before that is enough.
        LineReader in(path, raw);
        std::string_view lines;
        while (text.size() < kGuardBytes && in.next_lines(lines)) text.append(lines);
    } catch (const InputError&) {
    }
    return text;
}

// A combined record: a pair line that ends in a tab and "(g)" or "(l)", perhaps then the rates.
bool is_combined_record(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    for (std::string_view tag : {"\t(g)", "\t(l)"}) {
        const std::size_t at = line.find(tag);
        if (at == std::string_view::npos) continue;
        const std::size_t after = at + tag.size();
        if (after == line.size() || line[after] == '\t') return true;
    }
    return false;
}

}  // namespace

ExistingFileKind kind_of_existing_text(std::string_view start) {
    bool ind = false, patient = false, combined = false;
    while (!start.empty()) {
        const std::size_t nl = start.find('\n');
        const std::string_view line = start.substr(0, nl);
        start.remove_prefix(nl == std::string_view::npos ? start.size() : nl + 1);
        ind = ind || line.find("IND") != std::string_view::npos;
        patient = patient || line.find("Patient#") != std::string_view::npos;
        combined = combined || is_combined_record(line);
    }
    if (ind && !combined) return ExistingFileKind::pairs_file;
    if (patient && !ind) return ExistingFileKind::genotype_file;
    return ExistingFileKind::other;
}

void refuse_to_replace(const std::string& output, ReplaceGuard guard) {
    if (guard == ReplaceGuard::none || descriptor_named(output)) return;
    const std::string final_path = follow_links(output);
    struct stat st {};
    if (::stat(final_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return;
    const ExistingFileKind kind = kind_of_existing_text(text_at_start(final_path));
    const char* what = nullptr;
    if (kind == ExistingFileKind::pairs_file)
        what = "an inference program's pairs file";
    else if (kind == ExistingFileKind::genotype_file &&
             guard == ReplaceGuard::pairs_and_genotype_files)
        what = "a genotype file";
    if (what != nullptr)
        throw OutputError(output, std::string("exists and looks like ") + what +
                                      "; refusing to replace it (--force replaces it)");
}

std::optional<int> descriptor_named(std::string_view path) {
    if (path == OutputFile::kStandardOutput || path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    if (path == "/dev/stdin") return 0;
    for (std::string_view prefix : {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/"}) {
        if (!path.starts_with(prefix)) continue;
        const std::string_view n = path.substr(prefix.size());
        int fd = -1;
        const auto r = std::from_chars(n.data(), n.data() + n.size(), fd);
        if (r.ec == std::errc() && r.ptr == n.data() + n.size() && fd >= 0) return fd;
    }
    return std::nullopt;
}

FileIdentity identity_of_descriptor(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? identity(st) : FileIdentity{};
}

FileIdentity identity_of_path(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? identity(st) : FileIdentity{};
}

OutputFile::OutputFile(const std::string& path, const OpenedInputs& inputs, ReplaceGuard guard,
                       OutputBytes bytes)
    : guard_(guard), target_(path), final_(path), inputs_(inputs) {
    if (const std::optional<int> fd = descriptor_named(path)) {
        if (path == kStandardOutput) target_ = "standard output";
        open_descriptor(*fd);
    } else {
        open_path(path);
    }
    if (bytes == OutputBytes::encoded_by_name) {
        encoder_ = io::make_encoder(io::encoding_for(path));
        buf_.reserve(kFlushAt + 4096);
    }
}

std::string OutputFile::written_at() const {
    return !temp_.empty() ? temp_ : "/dev/fd/" + std::to_string(fd_);
}

void OutputFile::refuse_if_input(const FileIdentity& id) const {
    for (const OpenedInput& in : inputs_)
        if (id.same_file(in.identity))
            throw OutputError(target_,
                              "is also the input " + in.name + "; refusing to overwrite it");
}

void OutputFile::open_descriptor(int fd) {
    // What the program printed through stdio comes first.
    if (fd == 1 || fd == 2) {
        std::fflush(fd == 1 ? stdout : stderr);
        flush_first_ = fd;
    }
    fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (fd_ < 0) throw OutputError(target_, system_reason(errno));
    refuse_if_input(identity_of_descriptor(fd_));
}

void OutputFile::open_path(const std::string& path) {
    final_ = follow_links(path);
    struct stat st {};
    const bool exists = ::stat(final_.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        fd_ = ::open(final_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd_ < 0) throw OutputError(path, system_reason(errno));
        refuse_if_input(identity_of_descriptor(fd_));
        return;
    }
    if (exists) {
        refuse_if_input(identity(st));
        refuse_to_replace(path, guard_);
        // The shell's ">" would refuse a file the user may not write; so do we, although the
        // directory would let us replace it.
        if (::faccessat(AT_FDCWD, final_.c_str(), W_OK, AT_EACCESS) != 0)
            throw OutputError(path, system_reason(errno));
        // Set-user-ID and set-group-ID bits must not pass to a file that may change owner.
        mode_ = st.st_mode & 07777 & ~static_cast<unsigned>(S_ISUID | S_ISGID);
        keep_owner_ = true;
        owner_ = st.st_uid;
        group_ = st.st_gid;
        // The file replaced gives up its cached pages on a worker while the run goes on, so
        // that freeing it once replaced takes less. A hint: the file itself stays as it is.
        if (thread_count() > 1)
            uncaching_ = submit([replaced = final_] {
                const int fd = ::open(replaced.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
                if (fd < 0) return;
                ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
                ::close(fd);
            });
    } else {
        mode_ = default_mode();
    }
    // Guarded before it exists, so that no signal can fall between its creation and the guard.
    temp_ = temporary_template(final_);
    register_temporary(temp_.c_str());
    fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ < 0) {
        const int err = errno;
        forget_temporary(temp_.c_str());
        temp_.clear();
        throw OutputError(path, system_reason(err));
    }
}

OutputFile::~OutputFile() {
    if (uncaching_) uncaching_->wait();
    if (syncing_) syncing_->wait();
    discard();
}

void OutputFile::discard() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        forget_temporary(temp_.c_str());
        temp_.clear();
    }
}

void OutputFile::write_out(std::string_view bytes) {
    if (flush_first_ > 0) std::fflush(flush_first_ == 1 ? stdout : stderr);
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw OutputError(target_, system_reason(errno));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    after_written(bytes.size());
}

void OutputFile::write_out_all(std::span<const std::string> texts, std::size_t bytes) {
    // Written from the texts themselves, a share of IOV_MAX at a time, a short write resumed.
    constexpr std::size_t kMostPieces = 512;
    std::vector<iovec> pieces;
    pieces.reserve(std::min(texts.size(), kMostPieces));
    std::size_t k = 0, skip = 0;  // the next text, and its bytes already written
    while (k < texts.size()) {
        pieces.clear();
        for (std::size_t j = k; j < texts.size() && pieces.size() < kMostPieces; ++j) {
            const std::size_t from = j == k ? skip : 0;
            if (texts[j].size() > from)
                pieces.push_back(
                    {const_cast<char*>(texts[j].data() + from), texts[j].size() - from});
        }
        if (pieces.empty()) break;
        const ssize_t n = ::writev(fd_, pieces.data(), static_cast<int>(pieces.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw OutputError(target_, system_reason(errno));
        }
        auto left = static_cast<std::size_t>(n);
        while (k < texts.size() && left >= texts[k].size() - skip) {
            left -= texts[k].size() - skip;
            skip = 0;
            ++k;
        }
        skip += left;
    }
    after_written(bytes);
}

void OutputFile::after_written(std::size_t bytes) {
#if defined(__linux__)
    // The temporary file is synced before it takes the target's name. Starting each piece's
    // writeback now lets the disk work while the rest is formatted, so that final sync waits
    // for little more than the last piece. A hint: a refusal costs only that overlap.
    if (!temp_.empty())
        ::sync_file_range(fd_, static_cast<off_t>(written_), static_cast<off_t>(bytes),
                          SYNC_FILE_RANGE_WRITE);
#endif
    written_ += bytes;
}

void OutputFile::append(std::string_view text) {
    if (!encoder_ && text.size() >= kFlushAt) {
        if (!buf_.empty()) flush();
        write_out(text);
        return;
    }
    buf_ += text;
    maybe_flush();
}

void OutputFile::append_all(std::span<const std::string> texts) {
    std::size_t bytes = 0;
    for (const std::string& t : texts) bytes += t.size();
    if (encoder_ || flush_first_ > 0 || buf_.size() + bytes < kFlushAt) {
        for (const std::string& t : texts) append(t);
        return;
    }
    if (!buf_.empty()) flush();
    write_out_all(texts, bytes);
}

namespace {
// Pieces of a copied range, each one's writeback started as it lands, as write_out does.
constexpr std::uint64_t kCopyStep = std::uint64_t{8} << 20;
}  // namespace

void OutputFile::append_file_range(int from, const std::string& from_name, std::uint64_t offset,
                                   std::uint64_t length) {
    if (!buf_.empty()) flush();
    if (!encoder_ && flush_first_ <= 0) {
        off_t at = static_cast<off_t>(offset);
        while (length > 0) {
            const std::size_t step =
                static_cast<std::size_t>(std::min<std::uint64_t>(length, kCopyStep));
            const ssize_t n = ::copy_file_range(from, &at, fd_, nullptr, step, 0);
            if (n < 0 && errno == EINTR) continue;
            // Not between these two files (other file systems, a pipe): through memory below.
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                          errno == EOPNOTSUPP || errno == EBADF))
                break;
            if (n < 0) throw OutputError(target_, system_reason(errno));
            if (n == 0) throw InputError(from_name, "changed while it was read");
#if defined(__linux__)
            if (!temp_.empty())
                ::sync_file_range(fd_, static_cast<off_t>(written_), n, SYNC_FILE_RANGE_WRITE);
#endif
            written_ += static_cast<std::size_t>(n);
            length -= static_cast<std::uint64_t>(n);
        }
        offset = static_cast<std::uint64_t>(at);
    }
    std::vector<char> block(static_cast<std::size_t>(std::min<std::uint64_t>(length, kFlushAt)));
    while (length > 0) {
        int error = 0;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(length, block.size()));
        const std::size_t n = io::read_at(from, block.data(), want, offset, error);
        if (error != 0) throw InputError(from_name, system_reason(error));
        if (n == 0) throw InputError(from_name, "changed while it was read");
        append(std::string_view(block.data(), n));
        offset += n;
        length -= n;
    }
}

void OutputFile::flush() {
    if (encoder_) {
        encoded_.clear();
        encoder_->add(buf_, encoded_);
        write_out(encoded_);
    } else {
        write_out(buf_);
    }
    buf_.clear();
}

void OutputFile::start_sync() {
    // A descriptor written through is synced where it is committed, in order with stdio.
    if (synced_ || syncing_ || !can_be_read_back() || thread_count() <= 1) return;
    syncing_ = submit([this] { sync_here(); });
}

void OutputFile::sync() {
    if (syncing_) {
        const std::shared_ptr<Job> job = std::move(syncing_);
        job->wait();
        if (std::exception_ptr e = job->take_error()) std::rethrow_exception(e);
        return;
    }
    sync_here();
}

void OutputFile::sync_here() {
    if (synced_) return;
    flush();
    if (encoder_) {
        encoded_.clear();
        encoder_->finish(encoded_);
        write_out(encoded_);
    }
    if (temp_.empty()) {
        const int fd = fd_;
        fd_ = -1;
        synced_ = true;
        if (::close(fd) != 0) throw OutputError(target_, system_reason(errno));
        return;
    }
    // Owner and group where the process may give them (root, or a group of its own); failing
    // that the file is the runner's, as any new file would be.
    if (keep_owner_ && ::fchown(fd_, owner_, group_) != 0) {
    }
    if (::fchmod(fd_, static_cast<mode_t>(mode_)) != 0 || ::fsync(fd_) != 0)
        throw OutputError(target_, system_reason(errno));
    const int fd = fd_;
    fd_ = -1;
    synced_ = true;
    if (::close(fd) != 0) throw OutputError(target_, system_reason(errno));
}

void OutputFile::commit() {
    const int replaced = commit_holding_replaced();
    if (replaced >= 0) ::close(replaced);
}

int OutputFile::commit_holding_replaced() {
    sync();
    if (temp_.empty()) return -1;
    // The name may have been turned into a link to an input while the inputs were read.
    refuse_if_input(identity_of_path(target_));
    refuse_if_input(identity_of_path(final_));
    if (uncaching_) uncaching_->wait();
    // The file replaced stays open, so that the rename does not wait for its blocks to be freed.
    const int replaced =
        keep_owner_ ? ::open(final_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW) : -1;
    if (::rename(temp_.c_str(), final_.c_str()) != 0) {
        const int err = errno;
        if (replaced >= 0) ::close(replaced);
        throw OutputError(target_, system_reason(err));
    }
    forget_temporary(temp_.c_str());
    temp_.clear();
    return replaced;
}

QueuedAppends::~QueuedAppends() {
    try {
        wait_for_writer();
    } catch (...) {
    }
}

void QueuedAppends::append(std::string& text) {
    std::string taken;
    std::unique_lock lock(mutex_);
    if (error_) std::rethrow_exception(error_);
    // Beyond the bound the writer is behind: wait for it (with one thread, write here).
    while (queued_bytes_ + text.size() > kMostQueued && queued_bytes_ > 0) {
        start_writer(lock);
        if (thread_count() <= 1) {
            lock.unlock();
            wait_for_writer();
            lock.lock();
            continue;
        }
        room_.wait(lock);
        if (error_) std::rethrow_exception(error_);
    }
    if (!spare_.empty()) {
        taken = std::move(spare_.back());
        spare_.pop_back();
    }
    queued_bytes_ += text.size();
    queued_.push_back(std::move(text));
    text = std::move(taken);
    text.clear();
    if (queued_bytes_ >= kWriteFrom) start_writer(lock);
}

void QueuedAppends::start_writer(std::unique_lock<std::mutex>& lock) {
    if (writing_ || queued_.empty()) return;
    writing_ = true;
    lock.unlock();
    if (writer_) writer_->wait();  // its last turn, which found the queue empty, is ending
    writer_ = submit([this] { write_queued(); });
    lock.lock();
}

void QueuedAppends::write_queued() {
    std::unique_lock lock(mutex_);
    std::vector<std::string> texts;
    while (!queued_.empty() && !error_) {
        // What is queued by now, written at once, a few megabytes at a time: the texts then
        // come back to be filled again while the rest is written.
        std::size_t n = 0;
        while (!queued_.empty() && n < kMostWritten) {
            n += queued_.front().size();
            texts.push_back(std::move(queued_.front()));
            queued_.pop_front();
        }
        lock.unlock();
        std::exception_ptr failed;
        try {
            file_.append_all(texts);
        } catch (...) {
            failed = std::current_exception();
        }
        lock.lock();
        queued_bytes_ -= n;
        if (failed) error_ = failed;
        for (std::string& t : texts) {
            t.clear();
            spare_.push_back(std::move(t));
        }
        texts.clear();
        room_.notify_all();
    }
    writing_ = false;
    room_.notify_all();
}

void QueuedAppends::wait_for_writer() {
    std::shared_ptr<Job> writer;
    {
        std::lock_guard lock(mutex_);
        writer = writer_;
    }
    if (writer) writer->wait();
}

void QueuedAppends::finish() {
    {
        std::unique_lock lock(mutex_);
        if (!error_) start_writer(lock);
    }
    wait_for_writer();
    std::lock_guard lock(mutex_);
    if (error_) std::rethrow_exception(error_);
}

void commit_in_order(std::span<OutputFile* const> files) {
    std::vector<std::shared_ptr<Job>> releases;
    const WaitForAll wait_for_releases{releases};
    commit_in_order(files, releases);
}

void commit_in_order(std::span<OutputFile* const> files,
                     std::vector<std::shared_ptr<Job>>& releases) {
    // A descriptor written through (standard output among them) is synced where it is
    // committed, in order: what goes to it and to stdio keeps its order.
    std::vector<std::shared_ptr<Job>> syncs(files.size());
    const WaitForAll wait_for_all{syncs};
    if (thread_count() > 1)
        for (std::size_t k = 0; k < files.size(); ++k)
            if (files[k] != nullptr && files[k]->can_be_read_back())
                syncs[k] = submit([f = files[k]] { f->sync(); });
    // The files replaced are let go on the pool beside one another, each freeing its blocks.
    for (std::size_t k = 0; k < files.size(); ++k) {
        if (files[k] == nullptr) continue;
        if (syncs[k]) {
            syncs[k]->wait();
            if (std::exception_ptr e = syncs[k]->take_error()) std::rethrow_exception(e);
        }
        const int replaced = files[k]->commit_holding_replaced();
        if (replaced >= 0) releases.push_back(submit([replaced] { ::close(replaced); }));
    }
}

void refuse_output_over_input(const std::string& output, const std::vector<std::string>& inputs) {
    const std::optional<int> fd = descriptor_named(output);
    const FileIdentity out = fd ? identity_of_descriptor(*fd) : identity_of_path(output);
    for (const std::string& in : inputs)
        if (out.same_file(identity_of_path(in)))
            throw OutputError(output == OutputFile::kStandardOutput ? "standard output" : output,
                              "is also the input " + in + "; refusing to overwrite it");
}

}  // namespace quelmar
