#include "indexed_region.hpp"

#include "diagnostics.hpp"
#include "thread_pool.hpp"

#include <htslib/hts.h>
#include <htslib/kstring.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

namespace quelmar {

struct IndexedRegion::Handles {
    tbx_t* tbx = nullptr;      // a VCF's
    hts_idx_t* idx = nullptr;  // a BCF's
    int tid = -1;              // the region's chromosome; -1: no record of the file is on it
    ~Handles() {
        if (tbx != nullptr) tbx_destroy(tbx);
        if (idx != nullptr) hts_idx_destroy(idx);
    }
};

struct IndexedRegion::Pass::Text {
    kstring_t line = KS_INITIALIZE;
    ~Text() { ks_free(&line); }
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
    htsFile* f = hts_open(path.c_str(), "r");
    if (f == nullptr) return false;
    const bool yes = hts_get_format(f)->compression == htsCompression::bgzf;
    hts_close(f);
    return yes;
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
    if (kind == Kind::vcf) {
        handles->tbx = tbx_index_load2(path.c_str(), index_path.c_str());
        if (handles->tbx != nullptr) handles->tid = tbx_name2id(handles->tbx, region.chrom.c_str());
    } else {
        handles->idx = bcf_index_load2(path.c_str(), index_path.c_str());
        handles->tid = bcf_rid;
    }
    if (handles->tbx == nullptr && handles->idx == nullptr) {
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
    if (index.kind_ == Kind::vcf && !kept.started) kept.started = keeping_ = true;
    file_ = hts_open(index.path_.c_str(), "r");
    if (file_ == nullptr) throw InputError(index.name_, "the file cannot be opened");
    // Only once a pass on one thread has read the same blocks: htslib's threaded reading leaks
    // on a damaged file.
    if (threads && thread_count() > 1) hts_set_threads(file_, static_cast<int>(thread_count()));
    const Handles& h = *index.handles_;
    if (h.tid < 0) return;
    const hts_pos_t beg = std::max<std::int64_t>(index.region_.begin - 1, 0);
    const hts_pos_t end = std::min<std::int64_t>(index.region_.end, HTS_POS_MAX);
    itr_ = index.kind_ == Kind::vcf ? tbx_itr_queryi(h.tbx, h.tid, beg, end)
                                    : bcf_itr_queryi(h.idx, h.tid, beg, end);
    if (itr_ == nullptr) {
        hts_close(file_);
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
    const int r =
        itr_ == nullptr ? -1 : tbx_itr_next(file_, index_->handles_->tbx, itr_, &text_->line);
    if (r == -1) {
        if (keeping_ && !kept.dropped) kept.whole = true;
        return false;
    }
    if (r < 0) damaged();
    line = std::string_view(text_->line.s, text_->line.l);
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
