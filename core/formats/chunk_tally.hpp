// What one chunk of a file read in chunks found wrong, kept until the chunks before it are
// taken, so that the file's warnings are those of reading it whole.
#pragma once

#include "diagnostics.hpp"

#include <functional>
#include <string>
#include <utility>

namespace quelmar {

// Thrown by a chunk's first problem under --strict: the chunks before it decide whether it is
// the run's error, so the chunk only stops there.
struct ChunkStopped {};

// One kind of problem in one chunk, its first occurrence numbered from the chunk's first line.
struct ChunkTally {
    long count = 0;
    long first_line = 0;
    std::string first;
    bool strict = false;  // the first occurrence stops the chunk
    // A detail that names the line itself, from its number in the file, known once the chunks
    // before are taken.
    std::function<std::string(long file_line)> first_at;
    template <class Detail>
    void note(long line, Detail&& detail) {
        if (count++ != 0) return;
        first_line = line;
        first = detail();
        if (strict) throw ChunkStopped{};
    }
    template <class DetailAt>
    void note_at(long line, DetailAt detail_at) {
        if (count++ != 0) return;
        first_line = line;
        first_at = std::move(detail_at);
        if (strict) throw ChunkStopped{};
    }
};

// Notes an occurrence whose detail names its line: detail_at(line) for a whole file's tally, the
// same later with the line's number in the file for a chunk's.
template <class DetailAt>
void note_at(WarningTally& tally, long line, DetailAt&& detail_at) {
    tally.note(line, [&] { return detail_at(line); });
}
template <class DetailAt>
void note_at(ChunkTally& tally, long line, DetailAt&& detail_at) {
    tally.note_at(line, std::forward<DetailAt>(detail_at));
}

// Adds a chunk's tally, whose lines start after `offset` lines of the file, to the file's.
inline void add_tally(WarningTally& file, const ChunkTally& chunk, long offset) {
    if (chunk.count == 0) return;
    const long line = offset + chunk.first_line;
    file.note(line, [&] { return chunk.first_at ? chunk.first_at(line) : chunk.first; });
    for (long k = 1; k < chunk.count; ++k) file.note(0, [] { return std::string(); });
}

}  // namespace quelmar
