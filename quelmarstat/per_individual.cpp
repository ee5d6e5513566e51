#include "per_individual.hpp"

#include "dataset_readers.hpp"

#include <cstdio>

namespace quelmar {

namespace {

void append_g(std::string& out, double v) {
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "%.6g", v);
    if (n > 0) out.append(buf, static_cast<std::size_t>(n));
}

}  // namespace

void append_individual_row(std::string& out, std::string_view numero, std::int64_t nbdml,
                           std::int64_t nbdmg, int nbssnp) {
    const std::int64_t alleles_local = std::int64_t{2} * nbssnp;
    const std::int64_t alleles_residual = std::int64_t{2} * (std::int64_t{nbsnps} - nbssnp);
    out += numero;
    for (const std::int64_t v : {nbdml, alleles_local}) {
        out += '\t';
        out += std::to_string(v);
    }
    out += '\t';
    // The same divisions as the record's rates.
    append_g(out, static_cast<double>(nbdml) / (static_cast<double>(nbssnp) * 2));
    for (const std::int64_t v : {nbdmg, alleles_residual}) {
        out += '\t';
        out += std::to_string(v);
    }
    out += '\t';
    append_g(out, static_cast<double>(nbdmg) / (static_cast<double>(nbsnps - nbssnp) * 2));
    out += '\n';
}

}  // namespace quelmar
