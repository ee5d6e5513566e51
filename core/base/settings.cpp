/*
 * Keeps the process's one Settings object and passes every change to it through set_settings. The
 * first call to settings() or a setter fills it from the environment; later changes to the
 * variables go unseen. Writes take no lock, so none may overlap a read on another thread.
 */
#include "settings.hpp"

#include <algorithm>
#include <cstdlib>

namespace quelmar {

namespace {

// A positive whole number from the environment, or `otherwise`.
std::size_t from_environment(const char* variable, std::size_t otherwise) {
    const char* text = std::getenv(variable);
    if (text == nullptr) return otherwise;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text, &end, 10);
    // The whole text must be a number: "64k" stops at 'k', and an empty text leaves end at its
    // start, so both give the fallback.
    return end != text && *end == '\0' && n > 0 ? static_cast<std::size_t>(n) : otherwise;
}

// Read on first use rather than before main: whatever runs first then finds it filled in.
Settings& current() {
    static Settings s = settings_from_environment();
    return s;
}

}  // namespace

Settings settings_from_environment() {
    Settings s;
    s.chunk_bytes = from_environment("QUELMAR_CHUNK_BYTES", kDefaultChunkBytes);
    s.gzip_chunk_bytes = from_environment("QUELMAR_GZIP_CHUNK_BYTES", kDefaultGzipChunkBytes);
    // Capped before the cast, which would otherwise wrap where unsigned has 32 bits: 4294967297
    // would become 1.
    s.parallel_gzip_min_threads = static_cast<unsigned>(std::min<std::size_t>(
        from_environment("QUELMAR_GZIP_MIN_THREADS", kDefaultParallelGzipMinThreads), 1024));
    s.spool_bytes = from_environment("QUELMAR_SPOOL_BYTES", kDefaultSpoolBytes);
    return s;
}

// The reference is to the live object, so a holder sees later changes.
const Settings& settings() { return current(); }

void set_settings(const Settings& s) {
    Settings& to = current();
    to = s;
    to.threads = std::max(s.threads, 1u);
    if (to.chunk_bytes == 0) to.chunk_bytes = kDefaultChunkBytes;
    if (to.gzip_chunk_bytes == 0) to.gzip_chunk_bytes = kDefaultGzipChunkBytes;
    if (to.parallel_gzip_min_threads == 0)
        to.parallel_gzip_min_threads = kDefaultParallelGzipMinThreads;
    if (to.spool_bytes == 0) to.spool_bytes = kDefaultSpoolBytes;
}

namespace {

template <class Change>
void change(Change&& c) {
    // Edits a copy, so a zero is replaced in set_settings and the other fields keep their current
    // values.
    Settings s = settings();
    c(s);
    set_settings(s);
}

}  // namespace

void set_thread_count(unsigned n) {
    change([n](Settings& s) { s.threads = n; });
}
void set_chunk_bytes(std::size_t bytes) {
    change([bytes](Settings& s) { s.chunk_bytes = bytes; });
}
void set_gzip_chunk_bytes(std::size_t bytes) {
    change([bytes](Settings& s) { s.gzip_chunk_bytes = bytes; });
}
void set_parallel_gzip_min_threads(unsigned threads) {
    change([threads](Settings& s) { s.parallel_gzip_min_threads = threads; });
}
void set_spool_bytes(std::size_t bytes) {
    change([bytes](Settings& s) { s.spool_bytes = bytes; });
}
void allow_avx2(bool allowed) {
    change([allowed](Settings& s) { s.avx2_allowed = allowed; });
}

}  // namespace quelmar
