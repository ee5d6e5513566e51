// Fuzz targets: each takes arbitrary bytes and must return without a crash, a leak or a
// sanitizer report. libFuzzer drives them (fuzz_main.cpp); the test suite replays the saved
// regressions and the seeds through the same functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quelmar_fuzz {

// The selection list, with a SNP count taken from the first byte.
int selection(const std::uint8_t* data, std::size_t size);
// The genotype file (counts lines and blocks) read against a fixed selection, then the report.
int genotypes(const std::uint8_t* data, std::size_t size);
// A pairs file against a fixed table, in the run its first byte picks, then both output rules.
int pairs(const std::uint8_t* data, std::size_t size);
// Both programs on four files cut out of the input at kToolSeparator: quelmarstat, and
// quelmarmerge under both rules.
int tools(const std::uint8_t* data, std::size_t size);

// A genotype file or a pairs file, as the first byte picks (and the chunk size, and --strict),
// read whole on one thread and in chunks on three, from memory and from a file: every reading
// must hand out the same individuals or pairs, give the same warnings and fail alike. Aborts
// when they differ.
int chunks(const std::uint8_t* data, std::size_t size);

// A genotype file read, as `chunks` reads it, for the outputs beyond the counts: per individual
// its per-SNP record with the alleles, and the copy cut down to the selected SNPs. Read whole on
// one thread and in chunks on three (the first byte picks the chunk size and --strict), the
// records, the copy, the warnings and the failure must be the same. Aborts when they differ.
int details(const std::uint8_t* data, std::size_t size);

// Raw deflate data inflated by our decoder, from its start with the window known (empty) and
// with it unknown (markers resolved after), and by ISA-L's isal_inflate: aborts when ours
// accepts what ISA-L refuses, gives other text, or when its two ways disagree.
int inflate(const std::uint8_t* data, std::size_t size);

// A gzip member whose body is the input after its first byte, its trailer the CRC and size of
// the text ISA-L inflates from it (none when ISA-L refuses it), read from a file at one thread
// and on 2 to 7 threads in chunks of 16 bytes to 32 KiB, as the first byte picks: the same text
// and the same error after it, or an abort.
int parallel_gzip(const std::uint8_t* data, std::size_t size);
// A VCF or BCF file (told by its content) opened and read with the per-SNP totals: the totals
// must add up to the individuals' missing alleles (no identifier repeated) and give every SNP
// two alleles per kept sample. Aborts when they do not.
int vcf(const std::uint8_t* data, std::size_t size);
// A PLINK fileset: the .bed, .bim and .fam cut out of the input at kToolSeparator, read as
// `vcf` reads its file, with the same checks.
int bed(const std::uint8_t* data, std::size_t size);
// A BGZF VCF's index: the input (a TBI or CSI index's bytes, before compression) written as
// BGZF, then the chunks of a few regions read from it. A damaged index is refused; the chunks of
// one that is read must be in file order, each non-empty and apart from the next. Aborts when
// they are not.
int index(const std::uint8_t* data, std::size_t size);

inline constexpr std::string_view kToolSeparator = "\n=^=\n";

// The --threads value `tools` gives both programs; 0 gives none (their default).
void set_tool_threads(unsigned n);

}  // namespace quelmar_fuzz
