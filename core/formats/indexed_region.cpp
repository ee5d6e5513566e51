#include "indexed_region.hpp"

#include "byte_source.hpp"
#include "decoders.hpp"
#include "diagnostics.hpp"
#include "index_chunks.hpp"
#include "thread_pool.hpp"

#include <htslib/hts.h>
#include <htslib/kstring.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>

namespace quelmar {

struct IndexedRegion::Handles {
    std::string index_path;
    RegionChunks chunks;       // a VCF's, read from its index
    tbx_t* tbx = nullptr;      // a VCF's, loaded by htslib only for a pass on threads
    hts_idx_t* idx = nullptr;  // a BCF's
    int tid = -1;              // the region's chromosome; -1: no record of the file is on it
    ~Handles() {
        if (tbx != nullptr) tbx_destroy(tbx);
        if (idx != nullptr) hts_idx_destroy(idx);
    }
};

// A VCF region read on one thread takes the index's chunks of blocks and inflates them itself,
// a member at a time: htslib's reader would inflate them more slowly and parse every line twice
// over, and a small region's run is mostly that. On threads, htslib reads them.
struct IndexedRegion::Pass::Text {
    kstring_t line = KS_INITIALIZE;  // through htslib's reader
    int fd = -1;
    std::optional<io::BgzfMemberReader> members;
    std::span<const IndexChunk> chunks;  // the index's, which outlives the pass
    std::size_t chunk = 0;               // the one read now
    std::uint64_t member = 0;            // in it, the next member's offset
    std::string text;                    // of the members read, from the chunk's start
    std::size_t at = 0;                  // the next line's start in it
    ~Text() {
        ks_free(&line);
        if (fd >= 0) ::close(fd);
    }
};

namespace {

bool regular(const std::string& path, struct stat& st) {
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool older(const struct stat& a, const struct stat& b) {
    return a.st_mtim.tv_sec < b.st_mtim.tv_sec ||
           (a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec < b.st_mtim.tv_nsec);
}

bool is_bgzf(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char start[io::kFormatProbeBytes];
    int error = 0;
    const std::size_t got = io::read_at(fd, start, sizeof start, 0, error);
    ::close(fd);
    return io::starts_as_bgzf(std::string_view(start, got));
}

}  // namespace

std::unique_ptr<IndexedRegion> IndexedRegion::find(const std::string& path, const std::string& name,
                                                   Kind kind, const GenomicRegion& region,
                                                   int bcf_rid) {
    struct stat data {
    }, index{};
    if (!regular(path, data)) return nullptr;
    std::string suffix;
    for (const char* s : {".tbi", ".csi"}) {
        if (kind == Kind::bcf && std::string_view(s) == ".tbi") continue;  // BCF has CSI alone
        if (regular(path + s, index)) {
            suffix = s;
            break;
        }
    }
    if (suffix.empty() || !is_bgzf(path)) return nullptr;
    const std::string index_path = path + suffix;
    const std::string streamed = ", so the region is read by streaming the whole file";
    if (older(index, data)) {
        warn(name, 0, "the index " + name + suffix + " is older than the file" + streamed);
        return nullptr;
    }
    auto handles = std::make_unique<Handles>();
    handles->index_path = index_path;
    bool read = false;
    if (kind == Kind::vcf) {
        // htslib would load the whole index, which takes longer than reading a small region.
        std::optional<RegionChunks> chunks =
            region_chunks(index_path, region.chrom, region.begin, region.end);
        if ((read = chunks.has_value())) handles->chunks = std::move(*chunks);
    } else {
        handles->idx = bcf_index_load2(path.c_str(), index_path.c_str());
        handles->tid = bcf_rid;
        read = handles->idx != nullptr;
    }
    if (!read) {
        warn(name, 0, "the index " + name + suffix + " cannot be read" + streamed);
        return nullptr;
    }
    return std::unique_ptr<IndexedRegion>(
        new IndexedRegion(path, name, kind, region, std::move(handles)));
}

IndexedRegion::IndexedRegion(std::string path, std::string name, Kind kind,
                             const GenomicRegion& region, std::unique_ptr<Handles> handles)
    : path_(std::move(path)),
      name_(std::move(name)),
      kind_(kind),
      region_(region),
      handles_(std::move(handles)) {}

IndexedRegion::~IndexedRegion() = default;

IndexedRegion::Pass::Pass(const IndexedRegion& index, bool threads)
    : index_(&index), text_(std::make_unique<Text>()) {
    Kept& kept = index.kept_;
    if (index.kind_ == Kind::vcf && kept.whole) {
        from_kept_ = true;
        return;
    }
    if (index.kind_ == Kind::vcf && !kept.started) {
        kept.started = keeping_ = true;
        // Its pages are touched only as lines come, and none is copied as it grows.
        kept.bytes.reserve(kKeptBytes);
    }
    const bool on_threads = threads && thread_count() > 1;
    Handles& h = *index.handles_;
    if (index.kind_ == Kind::vcf && !on_threads) {
        text_->fd = ::open(index.path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (text_->fd < 0) throw InputError(index.name_, system_reason(errno));
        text_->members.emplace(text_->fd);
        text_->chunks = h.chunks.chunks;
        if (!text_->chunks.empty()) text_->member = text_->chunks[0].from >> 16;
        return;
    }
    if (index.kind_ == Kind::vcf && h.tbx == nullptr && h.chunks.chromosome_known) {
        h.tbx = tbx_index_load2(index.path_.c_str(), h.index_path.c_str());
        if (h.tbx == nullptr)
            throw InputError(index.name_,
                             "its index cannot be read for the region " + index.region_.text());
        h.tid = tbx_name2id(h.tbx, index.region_.chrom.c_str());
    }
    file_ = hts_open(index.path_.c_str(), "r");
    if (file_ == nullptr) throw InputError(index.name_, "the file cannot be opened");
    // Only once a pass on one thread has read the same blocks: htslib's threaded reading leaks
    // on a damaged file.
    if (on_threads) hts_set_threads(file_, static_cast<int>(thread_count()));
    if (h.tid < 0) return;
    const hts_pos_t beg = std::max<std::int64_t>(index.region_.begin - 1, 0);
    const hts_pos_t end = std::min<std::int64_t>(index.region_.end, HTS_POS_MAX);
    itr_ = index.kind_ == Kind::vcf ? tbx_itr_queryi(h.tbx, h.tid, beg, end)
                                    : bcf_itr_queryi(h.idx, h.tid, beg, end);
    if (itr_ == nullptr) {
        if (file_ != nullptr) hts_close(file_);
        file_ = nullptr;
        throw InputError(index.name_,
                         "its index cannot be read for the region " + index.region_.text());
    }
}

IndexedRegion::Pass::Pass(Pass&& o) noexcept
    : index_(o.index_),
      file_(o.file_),
      itr_(o.itr_),
      text_(std::move(o.text_)),
      keeping_(o.keeping_),
      kept_(o.kept_),
      from_kept_(o.from_kept_) {
    o.file_ = nullptr;
    o.itr_ = nullptr;
    o.keeping_ = false;
}

IndexedRegion::Pass::~Pass() {
    // A pass that stopped before the end (or failed) leaves lines that are not the region's.
    if (keeping_ && !index_->kept_.whole) {
        index_->kept_.dropped = true;
        index_->kept_.bytes = {};
        index_->kept_.ends = {};
    }
    if (itr_ != nullptr) hts_itr_destroy(itr_);
    if (file_ != nullptr) hts_close(file_);
}

bool IndexedRegion::Pass::next_line(std::string_view& line) {
    Kept& kept = index_->kept_;
    if (from_kept_) {
        if (kept_ == kept.ends.size()) return false;
        const std::size_t from = kept_ == 0 ? 0 : kept.ends[kept_ - 1];
        line = std::string_view(kept.bytes).substr(from, kept.ends[kept_] - from);
        ++kept_;
        return true;
    }
    bool more = false;
    if (text_->members) {
        more = next_chunk_line(line);
    } else {
        const int r =
            itr_ == nullptr ? -1 : tbx_itr_next(file_, index_->handles_->tbx, itr_, &text_->line);
        if (r < -1) damaged();
        more = r != -1;
        if (more) line = std::string_view(text_->line.s, text_->line.l);
    }
    if (!more) {
        if (keeping_ && !kept.dropped) kept.whole = true;
        return false;
    }
    if (keeping_ && !kept.dropped) {
        if (kept.bytes.size() + line.size() > kKeptBytes) {
            kept.dropped = true;
            kept.bytes = {};
            kept.ends = {};
        } else {
            kept.bytes.append(line);
            kept.ends.push_back(kept.bytes.size());
        }
    }
    return true;
}

// Whether a record line is surely not one of the region's: its CHROM and POS say so. A line
// whose POS is not a number is left to the reader, which names it.
bool IndexedRegion::Pass::outside_region(std::string_view line) const {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return false;
    const std::size_t next = line.find('\t', tab + 1);
    const std::string_view pos_text = line.substr(
        tab + 1, next == std::string_view::npos ? std::string_view::npos : next - tab - 1);
    std::int64_t pos = 0;
    const auto [end, ec] = std::from_chars(pos_text.data(), pos_text.data() + pos_text.size(), pos);
    if (ec != std::errc() || end != pos_text.data() + pos_text.size()) return false;
    return !index_->region_.contains(line.substr(0, tab), pos);
}

// The chunks hold every record that overlaps the region, and others of their blocks; the
// reader takes the region's by their positions. A chunk's offsets are virtual: a member's
// offset << 16 | a place in its text.
bool IndexedRegion::Pass::next_chunk_line(std::string_view& line) {
    Text& t = *text_;
    while (t.chunk < t.chunks.size()) {
        const IndexChunk& c = t.chunks[t.chunk];
        const std::uint64_t first = c.from >> 16, last = c.to >> 16;
        const bool all_in = t.member > last || (t.member == last && (c.to & 0xffff) == 0);
        const std::string_view rest = std::string_view(t.text).substr(t.at);
        const std::size_t nl = rest.find('\n');
        if (nl != std::string_view::npos || (all_in && !rest.empty())) {
            const std::size_t n = nl != std::string_view::npos ? nl : rest.size();
            line = rest.substr(0, n);
            t.at += nl != std::string_view::npos ? n + 1 : n;
            // As when streamed, empty lines and header lines are not records; nor are kept
            // those that the reader would pass over.
            if (line.empty() || line[0] == '#' || outside_region(line)) continue;
            return true;
        }
        if (all_in) {
            ++t.chunk;
            t.text.clear();
            t.at = 0;
            if (t.chunk < t.chunks.size()) t.member = t.chunks[t.chunk].from >> 16;
            continue;
        }
        // The line begun, then the next member's text, cut to the chunk.
        t.text.erase(0, t.at);
        t.at = 0;
        const std::size_t before = t.text.size();
        const std::optional<std::size_t> size = t.members->inflate_at(t.member, t.text);
        if (!size || *size == 0) damaged();
        if (t.member == last)
            t.text.resize(std::min<std::size_t>(t.text.size(), before + (c.to & 0xffff)));
        if (t.member == first) t.text.erase(before, c.from & 0xffff);
        t.member += *size;
    }
    return false;
}

bool IndexedRegion::Pass::next_record(bcf1_t* record) {
    if (itr_ == nullptr) return false;
    const int r = bcf_itr_next(file_, itr_, record);
    if (r == -1) return false;
    if (r < 0) damaged();
    return true;
}

void IndexedRegion::Pass::damaged() const {
    throw InputError(index_->name_, index_->kind_ == Kind::vcf
                                        ? "the VCF file is damaged or cut short"
                                        : "the BCF file is damaged or cut short");
}

}  // namespace quelmar
