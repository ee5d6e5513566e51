#include "index_chunks.hpp"

#include "decoders.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace quelmar {

namespace {

// The index's bytes as they come, inflated a member at a time: only a little of it is held.
class IndexBytes {
public:
    explicit IndexBytes(int fd) : members_(fd) {}

    bool take(void* out, std::size_t n) {
        while (text_.size() - at_ < n)
            if (!more()) return false;
        std::memcpy(out, text_.data() + at_, n);
        at_ += n;
        return true;
    }
    template <class T>
    bool number(T& out) {
        unsigned char b[sizeof(T)];
        if (!take(b, sizeof b)) return false;
        std::uint64_t v = 0;
        for (std::size_t k = sizeof b; k-- > 0;) v = v << 8 | b[k];
        out = static_cast<T>(v);
        return true;
    }
    bool skip(std::uint64_t n) {
        while (text_.size() - at_ < n) {
            n -= text_.size() - at_;
            at_ = text_.size();
            if (!more()) return false;
        }
        at_ += static_cast<std::size_t>(n);
        return true;
    }
    // The next `n` bytes, as NUL-ended names: the number (from 0) of the one that is `name`,
    // or -1.
    bool find_name(std::uint64_t n, std::string_view name, int& found) {
        found = -1;
        std::string current;
        int k = 0;
        for (; n > 0; --n) {
            char c = 0;
            if (!take(&c, 1)) return false;
            if (c != '\0') {
                // A name longer than the one looked for is not it: it need not be held.
                if (current.size() <= name.size()) current.push_back(c);
                continue;
            }
            if (found < 0 && current == name) found = k;
            current.clear();
            ++k;
        }
        return true;
    }

private:
    bool more() {
        text_.erase(0, at_);
        at_ = 0;
        const std::optional<std::size_t> size = members_.inflate_at(next_, text_);
        if (!size || *size == 0) return false;
        next_ += *size;
        return true;
    }

    io::BgzfMemberReader members_;
    std::uint64_t next_ = 0;
    std::string text_;
    std::size_t at_ = 0;
};

// Past this many chunks for one region the index is not used (the file is streamed): what an
// index holds does not decide how much memory a run takes.
constexpr std::size_t kMaxChunks = std::size_t{1} << 20;

// The bins of a binning index (min_shift, depth) that overlap [beg, end), 0-based: at level l,
// the bins first(l) + (beg >> s) to first(l) + ((end - 1) >> s), s = min_shift + 3 (depth - l).
struct Bins {
    int min_shift = 0, depth = 0;
    std::int64_t beg = 0, end = 0;

    static std::uint64_t first(int level) { return ((std::uint64_t{1} << (3 * level)) - 1) / 7; }
    bool overlaps(std::uint32_t bin) const {
        if (beg >= end) return false;
        for (int level = depth; level >= 0; --level) {
            if (bin < first(level)) continue;
            if (bin >= first(level + 1)) return false;  // a pseudo-bin, past the last level
            const int s = min_shift + 3 * (depth - level);
            const std::uint64_t k = bin - first(level);
            return k >= static_cast<std::uint64_t>(beg >> s) &&
                   k <= static_cast<std::uint64_t>((end - 1) >> s);
        }
        return false;
    }
};

// A tabix header's fields after the magic (TBI) or in the auxiliary data (CSI): the format and
// columns, then the chromosome names. The region's chromosome's number, -1 when none.
bool chromosome_number(IndexBytes& in, std::string_view chromosome, int& tid,
                       std::uint64_t& header_bytes) {
    std::int32_t fields[6] = {};
    for (std::int32_t& f : fields)
        if (!in.number(f)) return false;
    std::int32_t names_bytes = 0;
    if (!in.number(names_bytes) || names_bytes < 0) return false;
    header_bytes = 7 * 4 + static_cast<std::uint64_t>(names_bytes);
    return in.find_name(static_cast<std::uint64_t>(names_bytes), chromosome, tid);
}

}  // namespace

std::optional<RegionChunks> region_chunks(const std::string& index_path,
                                          std::string_view chromosome, std::int64_t begin,
                                          std::int64_t end) {
    const int fd = ::open(index_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    IndexBytes in(fd);
    char magic[4];
    if (!in.take(magic, 4)) return std::nullopt;
    const bool tbi = std::memcmp(magic, "TBI\1", 4) == 0;
    if (!tbi && std::memcmp(magic, "CSI\1", 4) != 0) return std::nullopt;

    Bins bins;
    int tid = -1;
    std::int32_t refs = 0;
    if (tbi) {
        bins.min_shift = 14;
        bins.depth = 5;
        std::uint64_t header = 0;
        if (!in.number(refs) || !chromosome_number(in, chromosome, tid, header))
            return std::nullopt;
    } else {
        std::int32_t aux = 0;
        if (!in.number(bins.min_shift) || !in.number(bins.depth) || !in.number(aux) || aux < 0)
            return std::nullopt;
        // Bins and positions in 62 bits.
        if (bins.min_shift < 0 || bins.min_shift > 62 || bins.depth < 0 || bins.depth > 20 ||
            bins.min_shift + 3 * bins.depth > 62)
            return std::nullopt;
        // A VCF's CSI holds the tabix header as its auxiliary data.
        std::uint64_t header = 0;
        if (aux < 28 || !chromosome_number(in, chromosome, tid, header) ||
            header > static_cast<std::uint64_t>(aux) ||
            !in.skip(static_cast<std::uint64_t>(aux) - header) || !in.number(refs))
            return std::nullopt;
    }
    if (refs < 0) return std::nullopt;
    RegionChunks out;
    out.chromosome_known = tid >= 0 && tid < refs;
    if (!out.chromosome_known) return out;

    // 0-based and half-open, within what the bins cover.
    const std::int64_t limit = std::int64_t{1} << (bins.min_shift + 3 * bins.depth);
    bins.beg = std::clamp<std::int64_t>(begin - 1, 0, limit);
    bins.end = std::clamp<std::int64_t>(end, 0, limit);

    std::uint64_t lowest = 0;  // from the linear index: no record of the region starts before
    for (int ref = 0; ref <= tid; ++ref) {
        std::int32_t bin_count = 0;
        if (!in.number(bin_count) || bin_count < 0) return std::nullopt;
        for (std::int32_t b = 0; b < bin_count; ++b) {
            std::uint32_t bin = 0;
            std::int32_t chunk_count = 0;
            if (!in.number(bin) || (!tbi && !in.skip(8)) || !in.number(chunk_count) ||
                chunk_count < 0)
                return std::nullopt;
            const bool wanted = ref == tid && bins.overlaps(bin);
            if (!wanted) {
                if (!in.skip(std::uint64_t{16} * static_cast<std::uint32_t>(chunk_count)))
                    return std::nullopt;
                continue;
            }
            for (std::int32_t c = 0; c < chunk_count; ++c) {
                IndexChunk chunk;
                if (!in.number(chunk.from) || !in.number(chunk.to)) return std::nullopt;
                if (out.chunks.size() == kMaxChunks) return std::nullopt;
                if (chunk.from < chunk.to) out.chunks.push_back(chunk);
            }
        }
        if (!tbi) continue;
        std::int32_t windows = 0;
        if (!in.number(windows) || windows < 0) return std::nullopt;
        if (ref < tid) {
            if (!in.skip(std::uint64_t{8} * static_cast<std::uint32_t>(windows)))
                return std::nullopt;
            continue;
        }
        // The offset of the first record that overlaps the region's first window (a window
        // without one holds an earlier offset).
        const std::int64_t first_window = bins.beg >> bins.min_shift;
        if (first_window < windows) {
            if (!in.skip(std::uint64_t{8} * static_cast<std::uint64_t>(first_window)) ||
                !in.number(lowest))
                return std::nullopt;
        }
    }
    std::erase_if(out.chunks, [&](const IndexChunk& c) { return c.to <= lowest; });
    std::sort(out.chunks.begin(), out.chunks.end(),
              [](const IndexChunk& a, const IndexChunk& b) { return a.from < b.from; });
    // Chunks of several bins may overlap: each record is read once.
    std::vector<IndexChunk> merged;
    for (const IndexChunk& c : out.chunks) {
        if (!merged.empty() && c.from <= merged.back().to)
            merged.back().to = std::max(merged.back().to, c.to);
        else
            merged.push_back(c);
    }
    out.chunks = std::move(merged);
    return out;
}

}  // namespace quelmar
