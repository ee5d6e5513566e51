#include "line_reader.hpp"

#include "byte_source.hpp"
#include "decoders.hpp"
#include "diagnostics.hpp"
#include "kept_stream.hpp"
#include "read_ahead.hpp"
#include "thread_pool.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quelmar {

LineReader::LineReader(const std::string& path, std::size_t block)
    : LineReader(path, Opening{}, block) {}

LineReader::LineReader(const std::string& path, const Opening& opening, std::size_t block)
    : name_(!opening.name.empty()    ? opening.name
            : path == kStandardInput ? "standard input"
                                     : path),
      standard_input_(path == kStandardInput) {
    const int fd = path == kStandardInput ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                                          : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw InputError(name_, system_reason(errno));
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    identity_ = identity_of_descriptor(fd);
    // A small regular file needs no full block; one byte more lets the first read see its end.
    struct stat st {};
    off_t size_at_open = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0) {
        size_at_open = st.st_size;
        stored_bytes_ = static_cast<std::size_t>(st.st_size);
        if (stored_bytes_ < block) block = stored_bytes_ + 1;
    }
    source_ = std::make_unique<io::FileSource>(fd, name_, size_at_open, standard_input_);
    if (opening.keep_stream && (standard_input_ || size_at_open < 0)) {
        kept_ = std::make_shared<io::KeptStream>(std::move(source_));
        source_ = std::make_unique<io::KeepingSource>(kept_, size_at_open);
    }
    buf_.resize(block < io::kFormatProbeBytes ? io::kFormatProbeBytes : block);
    data_ = buf_.data();
    // Only enough of the start to tell a compressed input: its decoder reads on from there, a
    // regular file's at offsets, and a larger first read would be read twice.
    while (end_ < io::kFormatProbeBytes && !eof_) refill(io::kFormatProbeBytes - end_);
    const io::InputFormat format = io::input_format(std::string_view(data_, end_), name_);
    // A plain text's first block, which shows a small file's end.
    if (format == io::InputFormat::plain && !eof_ && end_ < buf_.size()) refill();
    // With threads to spare, a decoder or a pipe is read ahead on another thread; a plain
    // regular file is not: its reads only copy from the page cache.
    const bool read_ahead = thread_count() > 1 && !eof_;
    if (format == io::InputFormat::plain) {
        offset_reads_fd_ = source_->descriptor_for_reads_at_offsets();
        if (read_ahead && size_at_open < 0)
            source_ = std::make_unique<io::ReadAheadSource>(std::move(source_));
        return;
    }
    // The bytes read so far are the decoder's first input, and the buffer holds text from now.
    source_ = io::make_decoder(format, std::move(source_), std::string_view(data_, end_),
                               buf_.size(), name_);
    inflates_on_one_thread_ = !source_->reads_ahead();
    if (read_ahead && !source_->reads_ahead())
        source_ = std::make_unique<io::ReadAheadSource>(std::move(source_));
    if (buf_.size() < kDefaultBlock) buf_.resize(kDefaultBlock);
    data_ = buf_.data();
    pos_ = end_ = 0;
    eof_ = false;
}

// Plain text is served in place: eof_ is true from the start, so refill(), which works on buf_, is
// never reached.
LineReader::LineReader(std::string name, std::string_view text)
    : name_(std::move(name)),
      data_(text.data()),
      end_(text.size()),
      eof_(true),
      stored_bytes_(text.size()) {
    const io::InputFormat format = io::input_format(text.substr(0, io::kFormatProbeBytes), name_);
    if (format == io::InputFormat::plain) return;
    source_ = io::make_decoder(format, std::make_unique<io::MemorySource>(text), {}, kDefaultBlock,
                               name_);
    buf_.resize(kDefaultBlock);
    data_ = buf_.data();
    end_ = 0;
    eof_ = false;
}

// Defined here because unique_ptr needs the complete ByteSource to delete it, and the header only
// declares that class.
LineReader::~LineReader() = default;

void LineReader::forget_stream() {
    if (kept_) kept_->stop_keeping();
    kept_.reset();
}

std::shared_ptr<io::KeptStream> LineReader::take_stream(std::unique_ptr<LineReader> reader) {
    std::shared_ptr<io::KeptStream> kept = std::move(reader->kept_);
    reader.reset();  // its decoders and read-ahead stop: the stream is ours alone
    return kept;
}

bool LineReader::next(std::string_view& line) {
    for (;;) {
        const char* start = data_ + pos_;
        const std::size_t avail = end_ - pos_;
        if (const void* nl = std::memchr(start + scanned_, '\n', avail - scanned_)) {
            const auto len = static_cast<std::size_t>(static_cast<const char*>(nl) - start);
            line = std::string_view(start, len);
            pos_ += len + 1;
            scanned_ = 0;
            ++line_;
            return true;
        }
        // Counted from pos_, so it survives the move in refill(). With "ab\ncd" buffered, the
        // second call finds no line end in "cd", sets 2, and searches only the bytes read after
        // it.
        scanned_ = avail;
        if (eof_) {
            // Input that ends in "\n" leaves nothing here, so no extra empty line is returned.
            if (avail == 0) return false;
            line = std::string_view(start, avail);
            pos_ = end_;
            scanned_ = 0;
            ++line_;
            return true;
        }
        refill();
    }
}

bool LineReader::next_lines(std::string_view& lines) {
    for (;;) {
        const char* start = data_ + pos_;
        const std::size_t avail = end_ - pos_;
        // From the end back: only the last line's tail is scanned.
        if (const void* nl = ::memrchr(start + scanned_, '\n', avail - scanned_)) {
            // The count includes the "\n": "a\nb\nc" gives "a\nb\n" and leaves "c" for the next
            // call.
            const auto len = static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1;
            lines = std::string_view(start, len);
            pos_ += len;
            scanned_ = 0;
            return true;
        }
        scanned_ = avail;
        if (eof_) {
            if (avail == 0) return false;
            lines = std::string_view(start, avail);
            pos_ = end_;
            scanned_ = 0;
            return true;
        }
        refill();
    }
}

std::string_view LineReader::peek(std::size_t n) {
    while (end_ - pos_ < n && !eof_ && source_) refill();
    return std::string_view(data_ + pos_, end_ - pos_);
}

bool LineReader::read_block(std::vector<char>& out) {
    if (pos_ < end_) {
        out.assign(data_ + pos_, data_ + end_);
        pos_ = end_;
        scanned_ = 0;
        return true;
    }
    if (eof_ || !source_) return false;
    // This path bypasses refill(), so it has to check for cancellation itself.
    throw_if_cancelled();
    if (!source_->next_block(out, kDefaultBlock)) {
        eof_ = true;
        return false;
    }
    // The piece never enters the window, so pos_ stays put and offset() advances through this sum
    // alone.
    before_buffer_ += out.size();
    return true;
}

void LineReader::refill(std::size_t most) {
    throw_if_cancelled();
    if (pos_ > 0) {
        before_buffer_ += pos_;
        std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);  // a line longer than the buffer
    data_ = buf_.data();
    const std::size_t got = source_->read(buf_.data() + end_, std::min(buf_.size() - end_, most));
    if (got == 0)
        eof_ = true;
    else
        end_ += got;
}

}  // namespace quelmar
