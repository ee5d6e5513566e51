/*
 * Turns argv into options, each tied to the index of its spec, and operands in the order given.
 * The specs are first translated into getopt_long's tables; a loop then takes one element at a
 * time, and either stores it or ends the parse with an exit status. Help, version and misuse all
 * end it with an empty result, so a caller reads the status only then. The thread option is
 * applied last, once the whole line has been accepted.
 */
#include "command_line.hpp"

#include "diagnostics.hpp"
#include "thread_pool.hpp"

#include <getopt.h>
#include <cstdio>
#include <cstring>

namespace quelmar {

// The pointer leads into options, so it holds only until that vector changes; null means the
// option was not given.
const ParsedOption* CommandLine::find(std::size_t spec) const {
    for (const ParsedOption& o : options)
        if (o.spec == spec) return &o;
    return nullptr;
}

int usage_error(const char* usage, const std::string& message) {
    std::fputs(usage, stderr);
    report_error(message);
    return kExitInput;
}

// An empty result means success here; a value is the exit status of a misuse, and the thread count
// is then left as it was.
std::optional<int> apply_thread_option(const ParsedOption* threads, const char* usage) {
    if (threads == nullptr) {
        set_thread_count(default_thread_count());
        return std::nullopt;
    }
    const std::optional<unsigned> n = parse_thread_count(threads->value);
    if (!n)
        return usage_error(usage, "--threads: '" + threads->value +
                                      "' is not a whole number from 1 to " +
                                      std::to_string(kMaxThreads));
    set_thread_count(*n);
    return std::nullopt;
}

namespace {

// These codes lie above the value of any char, so they cannot be mistaken for a short name.
constexpr int kHelp = 256;
constexpr int kVersion = 257;
constexpr int kFirstSpec = 512;  // getopt_long's val for specs[k] without a short name: 512 + k

// Names the option in messages as the user typed it, falling back to the long name when there is
// no short one.
std::string shown(const OptionSpec& s, bool as_long) {
    return as_long || s.short_name == 0 ? std::string("--") + s.long_name
                                        : std::string("-") + s.short_name;
}

}  // namespace

std::optional<CommandLine> parse_command_line(int argc, char** argv,
                                              const std::vector<OptionSpec>& specs,
                                              const char* usage, const char* help, int& status) {
    // "-" first: operands come back in order, as code 1, whatever POSIXLY_CORRECT says; ":"
    // next: a missing value comes back as ':' for our own message.
    std::string shorts = "-:h";
    std::vector<option> longs;
    for (std::size_t k = 0; k < specs.size(); ++k) {
        const OptionSpec& s = specs[k];
        // An option with a short name returns that letter for both spellings; the fourth spec
        // without one returns 512 + 3 = 515.
        const int val = s.short_name != 0 ? s.short_name : kFirstSpec + static_cast<int>(k);
        longs.push_back(
            {s.long_name, s.takes_value ? required_argument : no_argument, nullptr, val});
        if (s.short_name != 0) {
            shorts += s.short_name;
            if (s.takes_value) shorts += ':';
        }
    }
    longs.push_back({"help", no_argument, nullptr, kHelp});
    longs.push_back({"version", no_argument, nullptr, kVersion});
    longs.push_back({nullptr, 0, nullptr, 0});

    // The reverse of the val chosen above: a letter or 512 + k leads back to the index k.
    auto spec_of = [&](int val) -> std::optional<std::size_t> {
        for (std::size_t k = 0; k < specs.size(); ++k)
            if ((specs[k].short_name != 0 && val == specs[k].short_name) ||
                val == kFirstSpec + static_cast<int>(k))
                return k;
        return std::nullopt;
    };
    // Returns std::nullopt so that a caller can set the status and leave the parse in one
    // statement.
    auto fail = [&](const std::string& message) {
        status = usage_error(usage, message);
        return std::nullopt;
    };

    // No argument at all: the usage, on standard output, as the first version printed it.
    if (argc < 2) {
        std::fputs(usage, stdout);
        status = kExitOk;
        return std::nullopt;
    }
    CommandLine cl;
    optind = 0;  // a full reset: parse_command_line may run more than once in a process
    // Keeps getopt_long from printing its own errors; they are worded below.
    opterr = 0;
    for (;;) {
        int index = -1;
        // Taken before the call because optind moves on during it. After the reset optind is 0
        // although scanning starts at argv[1].
        const int before = optind == 0 ? 1 : optind;
        const int c = ::getopt_long(argc, argv, shorts.c_str(), longs.data(), &index);
        if (c == -1) break;
        if (c == 1) {
            cl.operands.emplace_back(optarg);
            continue;
        }
        // The element that held the option: getopt_long has stepped past it and its value.
        const char* element = before < argc ? argv[before] : "";
        const bool as_long = std::strncmp(element, "--", 2) == 0;
        if (as_long && index >= 0) {
            const char* name = element + 2;
            // Only the part before "=" is compared in length with the matched name: "--thr=4"
            // gives 3 against 7 for "threads", so the abbreviation is refused and '--thr' is
            // named.
            const std::size_t n = std::strcspn(name, "=");
            if (std::strlen(longs[static_cast<std::size_t>(index)].name) != n)
                return fail("unknown option '" + std::string(element, 2 + n) + "'");
        }
        if (c == '?') {
            if (as_long) return fail("unknown option '" + std::string(element) + "'");
            return fail(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
        }
        if (c == ':') {
            // getopt_long leaves the val of the option that lacks its value in optopt, so one
            // lookup serves both spellings.
            const auto k =
                spec_of(optopt != 0 ? optopt : longs[static_cast<std::size_t>(index)].val);
            status = kExitInput;
            if (k) report_error(shown(specs[*k], as_long) + ": " + specs[*k].missing_value);
            return std::nullopt;
        }
        // Ends the parse at once: what follows on the line is not examined, while a misuse before
        // it has already been reported.
        if (c == 'h' || c == kHelp) {
            std::fputs(usage, stdout);
            std::fputs(help, stdout);
            status = kExitOk;
            return std::nullopt;
        }
        if (c == kVersion) {
            std::printf("%s %s\n", program_name().c_str(), QUELMAR_VERSION);
            status = kExitOk;
            return std::nullopt;
        }
        const std::optional<std::size_t> k = spec_of(c);
        if (!k) return fail("unknown option '" + std::string(element) + "'");
        const OptionSpec& s = specs[*k];
        // Compared by spec and not by spelling, so a short and a long form of the same option also
        // count as twice.
        if (cl.find(*k) != nullptr) return fail("option '" + shown(s, as_long) + "' given twice");
        std::string value = s.takes_value && optarg != nullptr ? optarg : "";
        // Catches "--name=", where getopt_long does find a value, but an empty one.
        if (s.takes_value && value.empty() && !s.empty_value_allowed) {
            status = kExitInput;
            report_error(shown(s, as_long) + ": " + s.missing_value);
            return std::nullopt;
        }
        cl.options.push_back({*k, std::move(value)});
    }
    // What follows "--" is left over by the loop: in "a -- -b", a came through code 1 and -b is
    // added here, as an operand.
    for (int i = optind; i < argc; ++i) cl.operands.emplace_back(argv[i]);
    // Every tool takes --threads; its count is set before any input is opened.
    for (std::size_t k = 0; k < specs.size(); ++k)
        if (std::strcmp(specs[k].long_name, "threads") == 0)
            if (const std::optional<int> misuse = apply_thread_option(cl.find(k), usage)) {
                status = *misuse;
                return std::nullopt;
            }
    return cl;
}

void warn_of_ignored_operands(const std::vector<std::string>& operands, std::size_t read,
                              const char* last) {
    // Also keeps the unsigned subtraction below from wrapping when fewer operands were given than
    // could be read.
    if (operands.size() <= read) return;
    const std::size_t n = operands.size() - read;
    std::string names;
    // With four operands and read = 2, n is 2 and the names are the third and fourth, a space
    // before each but the first.
    for (std::size_t i = read; i < operands.size(); ++i)
        names += (i > read ? " " : "") + operands[i];
    warn("command line", 0,
         counted(static_cast<long>(n), "operand", "operands") + " past " + last +
             (n == 1 ? " is" : " are") + " ignored: " + names);
}

}  // namespace quelmar
