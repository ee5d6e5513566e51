#include "targets.hpp"

#include "combined_output.hpp"
#include "dataset_readers.hpp"
#include "diagnostics.hpp"
#include "line_reader.hpp"
#include "merge_main.hpp"
#include "pairs_reader.hpp"
#include "patient_table.hpp"
#include "report.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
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

int call(int (*main_fn)(int, char**), std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return main_fn(static_cast<int>(args.size()), argv.data());
}

}  // namespace

int selection(const std::uint8_t* data, std::size_t size) {
    using namespace quelmar;
    if (size == 0) return 0;
    static const int kCounts[] = {0, 1, 4, 12, 100, 1 << 20, 2000000000};
    nbsnps = kCounts[data[0] % 7];
    int nbssnp = 0;
    SelectionTable tab;
    try {
        LineReader in("selection", text(data + 1, size - 1));
        lire_fichier_choix_snps(in, nbssnp, tab);
    } catch (const InputError&) {
        return 0;  // a damaged compressed text: a clean refusal
    }
    if (nbssnp != static_cast<int>(tab.indices.size())) std::abort();
    for (std::int64_t i : tab.indices)
        if (i < 0 || i >= nbsnps || !tab.selected(i)) std::abort();
    return 0;
}

int genotypes(const std::uint8_t* data, std::size_t size) {
    using namespace quelmar;
    initialise_htp(701);
    SelectionTable tab;
    tab.assign({0, 2, 5});
    const int nbssnp = 3;
    try {
        LineReader in("genotypes", text(data, size));
        lire_infos(in);
        lire_fichier_inp(in, tab, nbssnp);
    } catch (const InputError&) {
        return 0;  // bad counts lines or a damaged compressed text: a clean refusal
    }
    stat(nbssnp, sink());
    purgeHtPatient();
    return 0;
}

int pairs(const std::uint8_t* data, std::size_t size) {
    using namespace quelmar;
    if (size == 0) return 0;
    initialise_htp(701);
    nbsnps = 12;
    SelectionTable tab;
    tab.assign({0, 2, 5, 11});
    for (const char* id : {"1", "2", "17", "A", "Patient 9", ""})
        ajout_noeud_patient(id, 0.25, 0.5);
    try {
        LineReader in("pairs", text(data + 1, size - 1));
        lire_fichier_pairs(in, tab, data[0] & 1);
    } catch (const InputError&) {
        // a damaged compressed text: a clean refusal; what was stored stays consistent
    }
    std::string out;
    const double cutoff = (data[0] >> 1) / 127.0;
    walk_patients([&](const Patient& e) {
        append_patient_combi(out, e);
        append_patient_combi_cutoff(out, e, cutoff);
    });
    purgeHtPatient();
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
        std::vector<std::string> args = {"quelmarmerge", names[0], names[1], names[2], names[3],
                                         out};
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
