/*
 * Feeds arbitrary bytes to the readers, decoders and tool entry points, and aborts when a property
 * does not hold, which libFuzzer records as a crash. An InputError is an accepted answer to bad
 * input. Several targets are differential: the same bytes are read on one thread and then in small
 * chunks on several, or decoded by ISA-L and by the project's own inflater, and the results must
 * be equal. Thread count, chunk sizes and warning state belong to the process, so a target that
 * changes them puts fixed values back before its final check. Files live in one folder per
 * process, which the targets share.
 */
#include "targets.hpp"

#include "combined_output.hpp"
#include "dataset.hpp"
#include "deflate_decoder.hpp"
#include "diagnostics.hpp"
#include "file_chunks.hpp"
#include "genomic_region.hpp"
#include "genotype_file.hpp"
#include "genotype_input.hpp"
#include "index_chunks.hpp"
#include "individual_table.hpp"
#include "line_reader.hpp"
#include "merge_main.hpp"
#include "output_encoding.hpp"
#include "output_file.hpp"
#include "pairs_file.hpp"
#include "parallel_gzip.hpp"
#include "report.hpp"
#include "selection_list.hpp"
#include "stat_main.hpp"
#include "thread_pool.hpp"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace quelmar_fuzz {

namespace {

// A view, not a copy: it is good only while the caller's buffer is, which for a target means until
// it returns.
std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Opened at the first call and kept for the process, so millions of runs do not use up file
// descriptors.
std::FILE* sink() {
    static std::FILE* f = std::fopen("/dev/null", "w");
    return f;
}

// A folder of this process for the whole-tool target, on tmpfs where there is one: each run
// writes five files and renames one. Removed when the process exits.
struct WorkDir {
    std::string path;
    WorkDir() {
        const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        // mkdtemp replaces the X's inside this very string, so path is a template before the call
        // and the folder's real name after it.
        path = std::string(base) + "/quelmar-fuzz.XXXXXX";
        if (::mkdtemp(path.data()) == nullptr) std::abort();
    }
    // The error_code overload keeps a failed removal from throwing out of a destructor. std::abort
    // runs no destructors of statics, so the folder of a crashed run stays on disk.
    ~WorkDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// The folder is made at the first call, so a target that never asks for it touches no file system.
const std::string& work_dir() {
    static const WorkDir dir;
    return dir.path;
}

// Replaces the file with exactly these bytes. A failure aborts at once, because a target that went
// on with half a file would be testing something other than its input.
void put(const std::string& path, std::string_view content) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    // An empty view may carry a null pointer, as the unset parts in tools do, so fwrite is not
    // called for it.
    if (!content.empty() && std::fwrite(content.data(), 1, content.size(), f) != content.size())
        std::abort();
    // Buffered bytes may reach the disk only here, so a full disk can show up in fclose after
    // fwrite has succeeded.
    if (std::fclose(f) != 0) std::abort();
}

using quelmar::PairsIntoTable;

// Zero means that call adds no --threads argument and the tools choose for themselves.
unsigned g_tool_threads = 0;

// Runs a tool's main in this process. The arguments come by value because main may write to its
// argv, and args[0] must be the program name, since the option is inserted right after it.
int call(int (*main_fn)(int, char**), std::vector<std::string> args) {
    if (g_tool_threads != 0)
        args.insert(args.begin() + 1, "--threads=" + std::to_string(g_tool_threads));
    // The pointers are taken only after the insertion above: growing the vector moves the strings
    // and would leave earlier pointers dangling.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    // argv[argc] is null, as for a real main; argc is taken from args and does not count this
    // entry.
    argv.push_back(nullptr);
    return main_fn(static_cast<int>(args.size()), argv.data());
}

}  // namespace

// Takes effect from the next tool call. The value is a plain global, so set it before runs start,
// not while one is going on.
void set_tool_threads(unsigned n) { g_tool_threads = n; }

// The first byte picks the number of SNPs and the rest is the selection list. The indices read are
// then checked for range, order and agreement with the column form.
int selection(const std::uint8_t* data, std::size_t size) {
    using namespace quelmar;
    if (size == 0) return 0;
    static const int kCounts[] = {0, 1, 4, 12, 100, 1 << 20, 2000000000};
    // For example, a first byte of 9 gives 9 % 7 = 2 and so 4 SNPs. The counts run from none at
    // all to close to the limit of int.
    const int snps = kCounts[data[0] % 7];
    SnpSelection tab;
    try {
        LineReader in("selection", text(data + 1, size - 1));
        tab = read_selection(in, snps);
    } catch (const InputError&) {
        return 0;  // a damaged compressed text: a clean refusal
    }
    const std::vector<std::int64_t>& indices = tab.indices();
    for (std::size_t k = 0; k < indices.size(); ++k) {
        const std::int64_t i = indices[k];
        if (i < 0 || i >= snps || !tab.selected(i)) std::abort();
        if (k > 0 && i <= indices[k - 1]) std::abort();  // increasing, once each
    }
    // The genotype kernel reads the selected columns instead: they must say the same.
    if (tab.dense()) {
        const SelectedColumns columns = tab.columns();
        // The column form has at least 32 entries, however short the list is.
        if (columns.size() < 32) std::abort();
        // Each SNP has two columns, and only the even one carries the mark: with SNP 5 selected,
        // columns[10] is 0xff and columns[11] is 0.
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const bool on = c % 2 == 0 && tab.selected(static_cast<std::int64_t>(c / 2));
            if (columns[c] != (on ? 0xff : 0)) std::abort();
        }
        // The loop above sees only columns that exist. A selected SNP past their end would go
        // unnoticed there, so each index is also checked against the size.
        for (std::int64_t i : indices)
            if (2 * static_cast<std::uint64_t>(i) >= columns.size()) std::abort();
    }
    return 0;
}

// Takes the input through the full path of a report: counts lines, individuals, averaged rates,
// printing. Nothing is compared; the run is there for the sanitizers and for unexpected
// exceptions.
int genotypes(const std::uint8_t* data, std::size_t size) {
    using namespace quelmar;
    Dataset dataset;
    // Fixed before the counts are known, so a file declaring fewer than six SNPs also tests
    // selected indices past its last one.
    dataset.selection.assign({0, 2, 5});
    try {
        LineReader in("genotypes", text(data, size));
        dataset.counts = read_counts(in);
        read_individuals(in, dataset);
    } catch (const InputError&) {
        return 0;  // bad counts lines or a damaged compressed text: a clean refusal
    }
    // Printed to the null device, so the formatting code runs too, on whatever rates the input led
    // to.
    print_report(average_rates(dataset), sink());
    return 0;
}

// The first byte carries two settings, the run in its lowest bit and the cutoff in the other
// seven; the rest is the pairs text. Records are formatted even after a refused input, so a partly
// filled table is covered as well.
int pairs(const std::uint8_t* data, std::size_t size) {
    using namespace quelmar;
    if (size == 0) return 0;
    Dataset dataset;
    dataset.counts.snps = 12;
    dataset.selection.assign({0, 2, 5, 11});
    // Pairs are stored against individuals already in the table, so some must exist beforehand.
    // The ids include one with a space and an empty one.
    for (const char* id : {"1", "2", "17", "A", "Patient 9", ""})
        dataset.individuals.add(id, MissingRates{0.25, 0.5});
    const Run run = (data[0] & 1) != 0 ? Run::direct : Run::global;
    try {
        LineReader in("pairs", text(data + 1, size - 1));
        PairsIntoTable into(dataset.individuals, run);
        read_pairs(in, run, dataset.selection, dataset.counts.snps, into);
    } catch (const InputError&) {
        // a damaged compressed text: a clean refusal; what was stored stays consistent
    }
    std::string out;
    // The seven bits span 0.0 to 1.0 inclusive. A first byte of 0x81 gives 64 / 127, about 0.504,
    // together with the direct run.
    const double cutoff = (data[0] >> 1) / 127.0;
    // Each record is formatted under the default rule and under the cutoff. The text in out is not
    // examined.
    dataset.individuals.walk([&](const IndividualRecord& r) {
        append_combined_record(out, r, CombinationRule{});
        append_combined_record(out, r, CombinationRule{cutoff});
    });
    return 0;
}

// Cuts the input into the four files the tools take, runs both mains on them, and checks exit
// codes and the files left behind.
int tools(const std::uint8_t* data, std::size_t size) {
    std::string_view rest = text(data, size);
    std::string_view parts[4];
    // At most three cuts are made. With fewer separators the remainder still goes to the last
    // part: "a", separator, "b" gives parts[0] = "a", parts[3] = "b" and two empty files between
    // them.
    for (int i = 0; i < 3; ++i) {
        const std::size_t cut = rest.find(kToolSeparator);
        if (cut == std::string_view::npos) break;
        parts[i] = rest.substr(0, cut);
        rest.remove_prefix(cut + kToolSeparator.size());
    }
    parts[3] = rest;
    // A folder of its own: it counts what is in it, and the other targets leave files in theirs.
    static const std::string dir = [] {
        std::string d = work_dir() + "/tools";
        // EEXIST is accepted, so a folder that is already there is used as it is.
        if (::mkdir(d.c_str(), 0700) != 0 && errno != EEXIST) std::abort();
        return d;
    }();
    const std::string names[] = {dir + "/sel.txt", dir + "/geno.inp", dir + "/global.txt",
                                 dir + "/direct.txt"};
    for (int i = 0; i < 4; ++i) put(names[i], parts[i]);
    const std::string out = dir + "/out.txt";
    const int stat_code = call(quelmar::quelmarstat_main, {"quelmarstat", names[0], names[1]});
    // 0 is success and 2 a refusal; any other code from a tool counts as a finding.
    if (stat_code != 0 && stat_code != 2) std::abort();
    for (const bool cutoff : {false, true}) {
        std::vector<std::string> args = {"quelmarmerge", names[0], names[1],
                                         names[2],       names[3], out};
        // The option goes in after the program name and before the file names. Both passes use the
        // same four inputs.
        if (cutoff) args.insert(args.begin() + 1, {"-c", "0.5"});
        ::unlink(out.c_str());
        const int code = call(quelmar::quelmarmerge_main, args);
        // 1 would be an allocation failure: not at these sizes.
        if (code != 0 && code != 2) std::abort();
        // A failed run leaves no output; no run leaves a temporary file.
        if ((code == 0) != (::access(out.c_str(), F_OK) == 0)) std::abort();
        std::size_t entries = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            (void)e;
            ++entries;
        }
        // The four inputs are there after each run, and a success adds out.txt as the fifth. Any
        // other count means a stray or a lost file, which is why nothing else may be written to
        // this folder.
        if (entries != (code == 0 ? 5u : 4u)) std::abort();
    }
    std::fflush(stdout);
    return 0;
}

namespace {

// Everything a reader hands out, as text.
struct Recorder : quelmar::GenotypeSink, quelmar::PairsSink {
    // Filled in the order of the calls, so two readings compare equal only if they deliver the
    // same things in the same order.
    std::string seen;
    void individual(std::string_view id, long line, const quelmar::MissingCounts& m) override {
        seen += std::string(id) + ' ' + std::to_string(line) + ' ' + std::to_string(m.local) + ' ' +
                std::to_string(m.residual) + '\n';
    }
    bool best_pair(std::string_view id, std::string_view first, std::string_view second,
                   double probability) override {
        // std::to_string keeps six decimals, so smaller differences in the probability do not show
        // in the comparison.
        seen += std::string(id) + ' ' + std::string(first) + ' ' + std::string(second) + ' ' +
                std::to_string(probability) + '\n';
        // Both answers occur, so the reader has to deal with either. The answer depends on the id
        // alone; anything else, such as a call count, could make two readings of one text differ.
        return !id.empty() && id[0] != 'Q';
    }
};

// Puts all that one reading shows to the outside into a single string: sink calls, summary, error
// message and warnings. Comparing two such strings compares all of these at once.
std::string reading(std::string_view text, bool genotypes, bool from_file, bool in_chunks) {
    using namespace quelmar;
    // Warnings pile up across readings, so the earlier ones are dropped before this reading adds
    // its own.
    forget_warnings();
    Recorder sink;
    std::string error;
    std::string summary;
    SnpSelection selection;
    selection.assign({0, 2, 5, 11});
    try {
        // The in-memory reader is given this path as its name too, so messages that quote the name
        // match between the two kinds of reading.
        const std::string path = work_dir() + "/chunked";
        if (from_file) put(path, text);
        std::unique_ptr<LineReader> in = from_file ? std::make_unique<LineReader>(path)
                                                   : std::make_unique<LineReader>(path, text);
        if (genotypes) {
            const DatasetCounts counts = read_counts(*in);
            const GenotypeSummary s = read_genotypes(*in, counts, selection, sink, in_chunks);
            summary = std::to_string(s.blocks);
        } else {
            const PairsSummary s = read_pairs(*in, Run::global, selection, 12, sink, in_chunks);
            summary = std::to_string(s.headers) + ' ' + std::to_string(s.blocks) + ' ' +
                      std::to_string(s.skipped) + ' ' + std::to_string(s.pair_lines) + ' ' +
                      std::to_string(s.skipped_lines);
        }
    } catch (const InputError& e) {
        // What the sink received before the error stays in the result, so a chunked reading must
        // also deliver the same items before it fails.
        error = e.what();
    }
    if (from_file) ::unlink((work_dir() + "/chunked").c_str());
    std::string all = sink.seen + summary + '\n' + error + '\n';
    for (const std::string& w : warnings_given()) all += w + '\n';
    return all;
}

}  // namespace

// Bit 0 of the first byte chooses the format, bit 1 turns warnings into errors, and the upper six
// bits set the chunk size. A reading in one piece on one thread is the reference for two chunked
// ones.
int chunks(const std::uint8_t* data, std::size_t size) {
    using namespace quelmar;
    if (size == 0) return 0;
    const bool genotypes = (data[0] & 1) != 0;
    set_warnings_are_errors((data[0] & 2) != 0);
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    set_thread_count(1);
    const std::string whole = reading(text, genotypes, false, false);
    // Sizes run from 1 to 1 + 63 * 7 = 442 bytes, small enough to cut in the middle of lines. A
    // first byte of 0x2C gives 1 + 11 * 7 = 78.
    set_chunk_bytes(1 + static_cast<std::size_t>(data[0] >> 2) * 7);
    set_thread_count(3);
    // Chunks are tried from memory and then from a file. If the first already differs, the second
    // is not run.
    const bool differ = reading(text, genotypes, false, true) != whole ||
                        reading(text, genotypes, true, true) != whole;
    set_thread_count(1);
    set_chunk_bytes(0);
    set_warnings_are_errors(false);
    forget_warnings();
    if (differ) std::abort();
    return 0;
}

namespace {

// Every individual with its per-SNP record, as text.
struct DetailRecorder : quelmar::GenotypeSink {
    // Unlike Recorder, this asks for per-SNP records and alleles, so the comparison also covers
    // data that a reader may leave out when nobody wants it.
    std::string seen;
    bool wants_per_snp() const override { return true; }
    bool wants_alleles() const override { return true; }
    void per_snp(const quelmar::PerSnpRecord& r) override {
        seen += r.alleles;
        seen += " at";
        // The inner += returns seen itself, so this adds a space and then the number. The words
        // "at" and "reach" keep the two lists from running together.
        for (const std::uint32_t i : r.missing_at) (seen += ' ') += std::to_string(i);
        seen += " reach";
        for (const std::uint32_t k : r.row_reach) (seen += ' ') += std::to_string(k);
        seen += ';';
    }
    void individual(std::string_view id, long line, const quelmar::MissingCounts& m) override {
        seen += std::string(id) + ' ' + std::to_string(line) + ' ' + std::to_string(m.local) + ' ' +
                std::to_string(m.residual) + '\n';
    }
};

// Like reading, but for genotypes with details, and with the two copies the reader writes on the
// way added to the result.
std::string detailed_reading(std::string_view text, bool in_chunks) {
    using namespace quelmar;
    forget_warnings();
    DetailRecorder sink;
    std::string error;
    std::string copied, whole_copied;
    SnpSelection selection;
    const std::string copy_path = work_dir() + "/copy";
    const std::string whole_path = work_dir() + "/whole";
    auto contents = [](const std::string& path) {
        std::string t;
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) std::abort();
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) t.append(buf, n);
        std::fclose(f);
        return t;
    };
    try {
        LineReader in("genotypes", text);
        const DatasetCounts counts = read_counts(in);
        // As a selection list gives them: SNPs the file declares.
        std::vector<std::int64_t> picked;
        // With 4 SNPs declared, for example, only 0 and 2 are kept.
        for (const std::int64_t i : {0, 2, 5, 11})
            if (i < counts.snps) picked.push_back(i);
        selection.assign(std::move(picked));
        OutputFile copy(copy_path);
        OutputFile whole(whole_path);
        read_genotypes(in, counts, selection, sink, in_chunks, &copy, &whole);
        // The copies are read back only after commit. If read_genotypes throws, both strings stay
        // empty and the result rests on the sink, the error and the warnings.
        copy.commit();
        whole.commit();
        copied = contents(copy_path);
        whole_copied = contents(whole_path);
        // The whole copy is the text read: the text itself unless it is compressed.
        const bool compressed =
            text.starts_with("\x1f\x8b") || text.starts_with("\x28\xb5\x2f\xfd");
        // The two prefixes tested are the gzip and Zstandard magic numbers. Text starting with
        // either may be decompressed on reading, so its copy need not equal the input bytes.
        if (!compressed && whole_copied != text) std::abort();
    } catch (const InputError& e) {
        error = e.what();
    }
    ::unlink(copy_path.c_str());  // the tools target counts files
    ::unlink(whole_path.c_str());
    std::string all = sink.seen + '\n' + copied + '\n' + whole_copied + '\n' + error + '\n';
    for (const std::string& w : warnings_given()) all += w + '\n';
    return all;
}

}  // namespace

// Bit 0 of the first byte turns warnings into errors; the other seven bits set the chunk size,
// from 1 to 636 bytes. A byte of 7 gives errors and 1 + 3 * 5 = 16 bytes.
int details(const std::uint8_t* data, std::size_t size) {
    using namespace quelmar;
    if (size == 0) return 0;
    set_warnings_are_errors((data[0] & 1) != 0);
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    set_thread_count(1);
    const std::string whole = detailed_reading(text, false);
    set_chunk_bytes(1 + static_cast<std::size_t>(data[0] >> 1) * 5);
    set_thread_count(3);
    const bool differ = detailed_reading(text, true) != whole;
    set_thread_count(1);
    set_chunk_bytes(0);
    set_warnings_are_errors(false);
    forget_warnings();
    if (differ) std::abort();
    return 0;
}

// Decodes the input as raw deflate with ISA-L and then in several ways with Inflater: window
// known, window unknown, and stopped and resumed. Whatever Inflater accepts must be accepted by
// ISA-L with the same text.
int inflate(const std::uint8_t* data, std::size_t size) {
    namespace deflate = quelmar::io::deflate;
    constexpr std::size_t kMaxText = 1u << 18;
    std::vector<std::uint8_t> isal_text(kMaxText);
    inflate_state st;
    isal_inflate_init(&st);
    st.crc_flag = ISAL_DEFLATE;
    st.next_in = const_cast<std::uint8_t*>(data);
    st.avail_in = static_cast<std::uint32_t>(size);
    st.next_out = isal_text.data();
    st.avail_out = static_cast<std::uint32_t>(isal_text.size());
    const int ret = isal_inflate(&st);
    // A text that fills the buffer exactly is skipped too, since a full buffer does not tell
    // whether more was to come.
    if (ret == ISAL_OUT_OVERFLOW || st.avail_out == 0) return 0;  // too long to compare
    // An OK return is not enough: ISA-L also gives it when the input runs out early. Only the
    // finished state shows that the final block was reached.
    const bool isal_accepts = ret == ISAL_DECOMP_OK && st.block_state == ISAL_BLOCK_FINISH;
    isal_text.resize(kMaxText - st.avail_out);

    std::vector<std::uint8_t> in(data, data + size);
    // The decoder's input is followed by kInputPadding zero bytes, while the size passed on
    // remains the real one.
    in.resize(size + deflate::kInputPadding);
    deflate::Inflater known;
    known.start_known(in.data(), size, 0, {});
    const deflate::Stop stop = known.run(UINT64_MAX, SIZE_MAX, 4 * kMaxText);
    const bool ours_accepts = stop == deflate::Stop::final_block;
    // The check goes one way: an input that ISA-L takes and Inflater refuses does not abort here.
    if (ours_accepts) {
        if (!isal_accepts) std::abort();
        if (known.narrow_size() != isal_text.size() ||
            std::memcmp(known.narrow_data(), isal_text.data(), isal_text.size()) != 0)
            std::abort();
    }

    // Without the window: the same, once the markers are resolved against an empty one.
    deflate::Inflater unknown;
    unknown.start_unknown(in.data(), size, 0);
    const deflate::Stop stop_unknown = unknown.run(UINT64_MAX, SIZE_MAX, 4 * kMaxText);
    // The output comes in two parts, the wide one that may hold markers and then the narrow one,
    // and the text is the two joined in that order.
    std::string text(unknown.wide_size(), '\0');
    const bool resolved =
        deflate::resolve(unknown.wide_data(), unknown.wide_size(), nullptr, 0, text.data());
    text.append(unknown.narrow_data(), unknown.narrow_size());
    // An unresolved marker counts as a refusal: with an empty window there is nothing before the
    // start of the text for it to refer to.
    const bool unknown_accepts = stop_unknown == deflate::Stop::final_block && resolved;
    // The two runs must agree on accepting, except where either gave up for size, which says
    // nothing about the data.
    if (unknown_accepts != ours_accepts && stop != deflate::Stop::too_big &&
        stop_unknown != deflate::Stop::too_big)
        std::abort();
    if (unknown_accepts && ours_accepts &&
        (text.size() != known.narrow_size() ||
         std::memcmp(text.data(), known.narrow_data(), text.size()) != 0))
        std::abort();
    // Stopped at the first block boundary past the middle, then started again there with the
    // window known: the same text.
    if (ours_accepts) {
        deflate::Inflater head;
        head.start_known(in.data(), size, 0, {});
        // size * 4 is half the input in bits: for 100 bytes, bit 400 of 800.
        const deflate::Stop first = head.run(size * 4, SIZE_MAX, 4 * kMaxText);
        std::string joined(head.narrow_data(), head.narrow_size());
        if (first == deflate::Stop::boundary) {
            deflate::Inflater tail;
            // The tail starts at the exact bit where head stopped, which need not be on a byte
            // boundary, and gets the text so far as its window for references back into it.
            tail.start_known(in.data(), size, head.bit_position(), joined);
            if (tail.run(UINT64_MAX, SIZE_MAX, 4 * kMaxText) != deflate::Stop::final_block)
                std::abort();
            joined.append(tail.narrow_data(), tail.narrow_size());
        } else if (first != deflate::Stop::final_block) {
            // Without a block boundary past the middle, head runs to the final block and joined is
            // already the full text. Any other stop contradicts the full run that succeeded above.
            std::abort();
        }
        if (joined.size() != isal_text.size() ||
            std::memcmp(joined.data(), isal_text.data(), joined.size()) != 0)
            std::abort();
    }
    // A block start found at bit 0 decodes as a header.
    if (size > 0 && deflate::find_block_start(in.data(), size, 0, 1) == 0) {
        deflate::Inflater again;
        again.start_unknown(in.data(), size, 0);
        // A deflate block header opens with three bits, the final flag and the two-bit type. An
        // error at or before bit 3 means the header itself was refused; later errors are allowed,
        // as a plausible start can still lead to bad data.
        if (again.run(UINT64_MAX, SIZE_MAX, 4 * kMaxText) == deflate::Stop::error &&
            again.bit_position() <= 3)
            std::abort();
    }
    return 0;
}

namespace {

// The file's text as the tools read it, in whole blocks, and the error that ended it.
std::string read_gzip_file(const std::string& path) {
    std::string text;
    try {
        quelmar::LineReader in(path);
        std::vector<char> block;
        while (in.read_block(block)) text.append(block.data(), block.size());
        // The line break goes in on success and on failure, and an error message follows it, so
        // where the text ended is part of the comparison.
        text += '\n';
    } catch (const quelmar::InputError& e) {
        text += '\n';
        text += e.what();
    }
    return text;
}

// What a SNP-major reader hands out, held to itself.
struct TotalsSink final : quelmar::GenotypeSink {
    // missing adds up the individuals' counts and by_snp the SNPs' totals: two ways to sum the
    // same table, compared in read_snp_major.
    std::int64_t missing = 0, by_snp = 0, alleles = 0;
    long individuals = 0, snps = 0;
    std::vector<std::string> ids;
    bool wants_per_snp() const override { return true; }
    void snp_totals(std::uint32_t snp, std::int64_t m, std::int64_t a) override {
        // Totals must come for SNP 0, 1, 2 and so on, with no gap or repeat.
        if (snp != static_cast<std::uint32_t>(snps)) std::abort();
        ++snps;
        by_snp += m;
        alleles += a;
    }
    void individual(std::string_view id, long, const quelmar::MissingCounts& m) override {
        ++individuals;
        missing += m.local + m.residual;
        // The id is copied, since the view need not outlive the call.
        ids.emplace_back(id);
    }
};

// Each individual's counts as a reader hands them out.
struct CountsSink final : quelmar::GenotypeSink {
    std::vector<std::tuple<std::string, int, int>> seen;
    void individual(std::string_view id, long, const quelmar::MissingCounts& m) override {
        seen.emplace_back(id, m.local, m.residual);
    }
};

// The genotype file written from a SNP-major input reads as that input: the same individuals
// with the same counts.
void check_written_copy(const std::string& written, const quelmar::SnpSelection& selection,
                        const std::vector<std::tuple<std::string, int, int>>& expected) {
    using namespace quelmar;
    const std::unique_ptr<GenotypeReader> back = open_genotypes(written);
    CountsSink sink;
    // Read with default options, so checking a copy writes no further copies.
    back->read(selection, sink, GenotypeReadOptions{});
    if (sink.seen != expected) std::abort();
}

// Reads the input once for the totals and once more to write both genotype copies, reads those
// back, and then checks the totals against each other and against the declared counts.
int read_snp_major(const std::string& path) {
    using namespace quelmar;
    const std::string whole_path = work_dir() + "/whole.inp";
    const std::string copy_path = work_dir() + "/copy.inp";
    // Removes both files on every way out of the function, the early return and the exceptions
    // included. It holds references, so the two paths must be declared before it.
    struct Unlink {
        const std::string &a, &b;
        ~Unlink() {
            ::unlink(a.c_str());
            ::unlink(b.c_str());
        }
    } unlink_both{whole_path, copy_path};
    try {
        const std::unique_ptr<GenotypeReader> in = open_genotypes(path);
        SnpSelection selection;
        selection.assign({0, 2});
        TotalsSink sink;
        in->read(selection, sink, GenotypeReadOptions{});
        const DatasetCounts& c = in->counts();
        // A genotype-format input gives no totals; a SNP-major one gives them for every SNP.
        if (sink.snps == 0) return 0;
        {
            // Both written inputs, from a reading of its own.
            const std::unique_ptr<GenotypeReader> again = open_genotypes(path);
            CountsSink counts;
            OutputFile whole(whole_path), copy(copy_path);
            GenotypeReadOptions options;
            options.whole_copy = &whole;
            options.selected_copy = &copy;
            again->read(selection, counts, options);
            whole.commit();
            copy.commit();
            check_written_copy(whole_path, selection, counts.seen);
            // The selected copy holds the selected SNPs alone: all of them selected there.
            std::vector<std::int64_t> all_of_copy;
            // Selected SNPs are renumbered from 0 in the copy, so 0 and 2 become 0 and 1. An input
            // with only two SNPs has no SNP 2, and the list is then just 0.
            for (std::int64_t i = 0; i < c.snps && i <= 2; i += 2) all_of_copy.push_back(i / 2);
            SnpSelection in_copy;
            in_copy.assign(std::move(all_of_copy));
            // No unselected SNP is left in the selected copy, so each residual count there must be
            // 0 while the local ones stay the same.
            std::vector<std::tuple<std::string, int, int>> local_only;
            for (const auto& [id, local, residual] : counts.seen)
                local_only.emplace_back(id, local, 0);
            check_written_copy(copy_path, in_copy, local_only);
        }
        if (sink.snps != c.snps) std::abort();
        if (sink.individuals != c.declared_individuals) std::abort();
        std::vector<std::string> sorted = sink.ids;
        std::sort(sorted.begin(), sorted.end());
        const bool repeated = std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
        // With every id distinct, both sums must agree. With a repeated id the SNP totals may be
        // lower than the individuals' sum, but never higher.
        if (!repeated && sink.by_snp != sink.missing) std::abort();
        if (sink.by_snp > sink.missing) std::abort();
        // std::unique shuffles the repeats out of order, so the search for them above had to come
        // first. kept is the number of distinct ids.
        const long kept =
            static_cast<long>(std::unique(sorted.begin(), sorted.end()) - sorted.begin());
        // Two alleles per distinct individual and SNP: 3 ids and 4 SNPs make 24.
        if (sink.alleles != 2 * static_cast<std::int64_t>(kept) * sink.snps) std::abort();
    } catch (const InputError&) {
        return 0;  // a damaged input: a clean refusal
    }
    return 0;
}

}  // namespace

// The first byte sets chunk size and thread count and the rest is raw deflate data. It is wrapped
// as a gzip file, and reading that on several threads must give the same text and error as on one.
int parallel_gzip(const std::uint8_t* data, std::size_t size) {
    namespace io = quelmar::io;
    if (size < 2) return 0;
    const unsigned mode = data[0];
    constexpr std::size_t kMaxText = 1u << 20;
    std::vector<std::uint8_t> text(kMaxText);
    inflate_state st;
    isal_inflate_init(&st);
    st.crc_flag = ISAL_DEFLATE;
    st.next_in = const_cast<std::uint8_t*>(data + 1);
    st.avail_in = static_cast<std::uint32_t>(size - 1);
    st.next_out = text.data();
    st.avail_out = static_cast<std::uint32_t>(text.size());
    const int ret = isal_inflate(&st);
    if (ret == ISAL_OUT_OVERFLOW || st.avail_out == 0) return 0;  // too long to be quick
    // The length is given because the header holds zero bytes: without it the string would end
    // after the first three.
    std::string member("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    member.append(reinterpret_cast<const char*>(data + 1), size - 1);
    // Only a complete stream gets a valid trailer. Any other remains a broken file, on which both
    // readings must fail alike.
    if (ret == ISAL_DECOMP_OK && st.block_state == ISAL_BLOCK_FINISH) {
        const std::uint32_t n = kMaxText - st.avail_out;
        // The trailer is the CRC-32 and then the length, each with its lowest byte first: a length
        // of 300 is written as 2c 01 00 00.
        for (const std::uint32_t v : {crc32_gzip_refl(0, text.data(), n), n})
            for (int i = 0; i < 4; ++i) member += static_cast<char>(v >> (8 * i) & 0xff);
    }
    const std::string path = work_dir() + "/member.gz";
    put(path, member);
    quelmar::set_thread_count(1);
    const std::string one = read_gzip_file(path);
    static constexpr std::size_t kChunkBytes[] = {16, 61, 200, 777, 1500, 4096, 9000, 32768};
    // Lowered to two, the smallest thread count used below, so that the minimum never rules out
    // the parallel path.
    quelmar::set_parallel_gzip_min_threads(2);
    quelmar::set_gzip_chunk_bytes(kChunkBytes[mode & 7]);
    // Gives 2 to 7 threads. A mode of 43 has 3 in its low bits, so 777-byte chunks, and 43 >> 3 =
    // 5, so 7 threads.
    quelmar::set_thread_count(2 + (mode >> 3) % 6);
    const std::string many = read_gzip_file(path);
    quelmar::set_thread_count(1);
    quelmar::set_gzip_chunk_bytes(0);
    quelmar::set_parallel_gzip_min_threads(0);
    ::unlink(path.c_str());  // the tools target counts files
    if (many != one) std::abort();
    return 0;
}

// The file is not removed afterwards; the next run overwrites it.
int vcf(const std::uint8_t* data, std::size_t size) {
    const std::string path = work_dir() + "/input.vcf";
    put(path, text(data, size));
    return read_snp_major(path);
}

// Splits the input at the first two separators into the three files that share one stem, of which
// only the .bed path is handed on.
int bed(const std::uint8_t* data, std::size_t size) {
    std::string_view rest = text(data, size);
    std::string_view parts[3];
    for (int i = 0; i < 3; ++i) {
        // The third part takes all that is left, further separators included. Without any
        // separator the whole input becomes the .bed file and the other two are empty.
        const std::size_t cut = i < 2 ? rest.find(kToolSeparator) : std::string_view::npos;
        parts[i] = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view()
                                             : rest.substr(cut + kToolSeparator.size());
    }
    const std::string stem = work_dir() + "/input";
    put(stem + ".bed", parts[0]);
    put(stem + ".bim", parts[1]);
    put(stem + ".fam", parts[2]);
    return read_snp_major(stem + ".bed");
}

// Packs the input into valid BGZF blocks first, so the bytes reach the index parser instead of
// being refused as bad compression.
int index(const std::uint8_t* data, std::size_t size) {
    namespace io = quelmar::io;
    const std::string_view bytes = text(data, size);
    std::string packed;
    io::BgzfBlocks blocks;
    for (std::size_t at = 0; at < bytes.size(); at += io::BgzfBlocks::kBlockText)
        blocks.add(bytes.substr(at, io::BgzfBlocks::kBlockText), packed);
    packed += io::BgzfBlocks::end_of_file();
    const std::string path = work_dir() + "/input.vcf.gz.tbi";
    put(path, packed);
    // The regions cover an open-ended range, a short one, one far into another chromosome, and an
    // empty name.
    struct {
        const char* chrom;
        std::int64_t begin, end;
    } const regions[] = {{"1", 1, quelmar::GenomicRegion::kToTheEnd},
                         {"1", 100, 300},
                         {"X", 1 << 20, 1 << 24},
                         {"", 1, 1}};
    for (const auto& r : regions) {
        const std::optional<quelmar::RegionChunks> got =
            quelmar::region_chunks(path, r.chrom, r.begin, r.end);
        // No value is an accepted answer for a damaged index.
        if (!got) continue;
        // A chromosome the index does not know must come with no chunks.
        if (!got->chromosome_known && !got->chunks.empty()) std::abort();
        for (std::size_t k = 0; k < got->chunks.size(); ++k) {
            // Each chunk must be non-empty, and the next must start strictly after the previous
            // one ends. Chunks that merely touch, such as 10 to 20 and 20 to 30, abort as well:
            // they have to arrive merged.
            if (got->chunks[k].from >= got->chunks[k].to) std::abort();
            if (k > 0 && got->chunks[k - 1].to >= got->chunks[k].from) std::abort();
        }
    }
    ::unlink(path.c_str());
    return 0;
}

}  // namespace quelmar_fuzz
