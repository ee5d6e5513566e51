#include "targets.hpp"

#include "combined_output.hpp"
#include "dataset.hpp"
#include "diagnostics.hpp"
#include "genotype_file.hpp"
#include "individual_table.hpp"
#include "line_reader.hpp"
#include "merge_main.hpp"
#include "pairs_file.hpp"
#include "report.hpp"
#include "selection_list.hpp"
#include "stat_main.hpp"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace quelmar_fuzz {

namespace {

std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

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
        path = std::string(base) + "/quelmar-fuzz.XXXXXX";
        if (::mkdtemp(path.data()) == nullptr) std::abort();
    }
    ~WorkDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const std::string& work_dir() {
    static const WorkDir dir;
    return dir.path;
}

void put(const std::string& path, std::string_view content) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (!content.empty() && std::fwrite(content.data(), 1, content.size(), f) != content.size())
        std::abort();
    if (std::fclose(f) != 0) std::abort();
}

using quelmar::PairsIntoTable;

unsigned g_tool_threads = 0;

int call(int (*main_fn)(int, char**), std::vector<std::string> args) {
    if (g_tool_threads != 0)
        args.insert(args.begin() + 1, "--threads=" + std::to_string(g_tool_threads));
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return main_fn(static_cast<int>(args.size()), argv.data());
}

}  // namespace

void set_tool_threads(unsigned n) { g_tool_threads = n; }

int selection(const std::uint8_t* data, std::size_t size) {
    using namespace quelmar;
    if (size == 0) return 0;
    static const int kCounts[] = {0, 1, 4, 12, 100, 1 << 20, 2000000000};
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
        if (columns.size() < 32) std::abort();
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const bool on = c % 2 == 0 && tab.selected(static_cast<std::int64_t>(c / 2));
            if (columns[c] != (on ? 0xff : 0)) std::abort();
        }
        for (std::int64_t i : indices)
            if (2 * static_cast<std::uint64_t>(i) >= columns.size()) std::abort();
    }
    return 0;
}

int genotypes(const std::uint8_t* data, std::size_t size) {
    using namespace quelmar;
    Dataset dataset;
    dataset.selection.assign({0, 2, 5});
    try {
        LineReader in("genotypes", text(data, size));
        dataset.counts = read_counts(in);
        read_individuals(in, dataset);
    } catch (const InputError&) {
        return 0;  // bad counts lines or a damaged compressed text: a clean refusal
    }
    print_report(average_rates(dataset), sink());
    return 0;
}

int pairs(const std::uint8_t* data, std::size_t size) {
    using namespace quelmar;
    if (size == 0) return 0;
    Dataset dataset;
    dataset.counts.snps = 12;
    dataset.selection.assign({0, 2, 5, 11});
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
    const double cutoff = (data[0] >> 1) / 127.0;
    dataset.individuals.walk([&](const IndividualRecord& r) {
        append_combined_record(out, r, CombinationRule{});
        append_combined_record(out, r, CombinationRule{cutoff});
    });
    return 0;
}

int tools(const std::uint8_t* data, std::size_t size) {
    std::string_view rest = text(data, size);
    std::string_view parts[4];
    for (int i = 0; i < 3; ++i) {
        const std::size_t cut = rest.find(kToolSeparator);
        if (cut == std::string_view::npos) break;
        parts[i] = rest.substr(0, cut);
        rest.remove_prefix(cut + kToolSeparator.size());
    }
    parts[3] = rest;
    const std::string& dir = work_dir();
    const std::string names[] = {dir + "/sel.txt", dir + "/geno.inp", dir + "/global.txt",
                                 dir + "/direct.txt"};
    for (int i = 0; i < 4; ++i) put(names[i], parts[i]);
    const std::string out = dir + "/out.txt";
    const int stat_code = call(quelmar::quelmarstat_main, {"quelmarstat", names[0], names[1]});
    if (stat_code != 0 && stat_code != 2) std::abort();
    for (const bool cutoff : {false, true}) {
        std::vector<std::string> args = {"quelmarmerge", names[0], names[1],
                                         names[2],       names[3], out};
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
        if (entries != (code == 0 ? 5u : 4u)) std::abort();
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace quelmar_fuzz
