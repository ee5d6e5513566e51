// Where an individual's identifier goes in the individual table (core/individual_table), computed
// from the identifier alone: the threads that parse the identifiers compute it, and the thread
// that fills the table only uses it. It lives below the table so that the readers, which run on
// those threads, can compute it without knowing the table.
#pragma once

#include <cstdint>
#include <string_view>

namespace quelmar {

// The buckets of the table's walk order (its output order, kept as the first version of the
// tools gave it).
inline constexpr int kIdentifierBuckets = 701;

// The identifier's hash in the table's lookup index and its bucket in the walk order.
struct IdentifierKey {
    std::uint64_t hash = 0;
    std::uint32_t bucket = 0;
};

std::uint64_t identifier_hash(std::string_view id);
// The identifier read as a base-256 number (bytes signed) reduced modulo kIdentifierBuckets.
int identifier_bucket(std::string_view id);

inline IdentifierKey identifier_key(std::string_view id) {
    return IdentifierKey{identifier_hash(id), static_cast<std::uint32_t>(identifier_bucket(id))};
}

}  // namespace quelmar
