// Compressed and changing inputs as the LineReader sees them: gzip members of every header
// form cut anywhere by a pipe or a buffer edge, zstd frames, refused formats, and files that
// change while they are read. Compressed files come from the real tools where a tool makes them.
#include "decoders.hpp"
#include "diagnostics.hpp"
#include "generated_data.hpp"
#include "line_reader.hpp"
#include "parallel_gzip.hpp"
#include "test_util.hpp"
#include "thread_pool.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>
#include <csignal>
#include <cstdint>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using quelmar::InputError;
using quelmar::LineReader;

namespace {

// The whole text, line ends included, as next_lines hands it out.
std::string text_of(LineReader& r) {
    // Every view is copied into `out` before the next call to next_lines, so the result does not
    // rely on an earlier view staying valid.
    std::string out;
    std::string_view lines;
    while (r.next_lines(lines)) out += lines;
    return out;
}

// `block` sets how much the reader asks for in one raw read. The tests pass small or odd values to
// make a header, a trailer or a magic number fall across two reads.
std::string read_path(const std::string& path, std::size_t block = LineReader::kDefaultBlock) {
    LineReader r(path, block);
    return text_of(r);
}

// The name "memory" takes the place of a path: it is the prefix of the reader's error messages,
// and the tests compare messages that begin with "memory: ".
std::string read_memory(const std::string& bytes) {
    LineReader r("memory", bytes);
    return text_of(r);
}

// The message of the InputError that `read` throws, or "no error".
std::string error_of(const std::function<void()>& read) {
    // Only InputError is turned into a string. Another kind of exception passes through and fails
    // the test, and a reading that succeeds gives "no error", which matches none of the expected
    // messages.
    try {
        read();
    } catch (const InputError& e) {
        return e.what();
    }
    return "no error";
}

// The text that `read` returns, or the InputError it throws, so a table of cases goes on past
// a failing one.
std::string text_or_error(const std::function<std::string()>& read) {
    // The "InputError: " prefix keeps a caught error from being taken for text that was read, so
    // the caller's comparison fails and shows the reason.
    try {
        return read();
    } catch (const InputError& e) {
        return std::string("InputError: ") + e.what();
    }
}

// Feeds `bytes` through a pipe one byte per write, each written only once the reader has taken
// the one before, so every read of the pipe returns a single byte. Returns the text read.
std::string read_through_pipe(const std::string& bytes,
                              std::size_t block = LineReader::kDefaultBlock) {
    // A write to a pipe whose reader has gone would otherwise kill the test process. With the
    // signal ignored, write returns -1 and the writer thread leaves its loop. The setting is
    // process-wide and is not restored here.
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const int write_end = fds[1];
    std::thread writer([&bytes, write_end] {
        for (const char c : bytes) {
            if (::write(write_end, &c, 1) != 1) break;  // the reader gave up
            // Waits for the pipe to drain: FIONREAD gives the number of bytes still unread, and
            // the next byte is written only once that is 0. Without this wait several bytes could
            // gather, and one read would return them together.
            for (;;) {
                int queued = 0;
                if (::ioctl(write_end, FIONREAD, &queued) != 0 || queued == 0) break;
                // No events are asked for, because poll reports POLLERR regardless. On the write
                // end it means that the last read end is closed. If the reader stops with a byte
                // still queued, the count never falls to 0, and this check is what ends the wait.
                pollfd p{write_end, 0, 0};
                if (::poll(&p, 1, 0) > 0 && (p.revents & POLLERR) != 0) break;
                sched_yield();
            }
        }
        ::close(write_end);
    });
    std::string text;
    // The error is held here and thrown again only after the join. Letting it leave the function
    // at once would destroy a joinable std::thread, which ends the process through std::terminate.
    std::optional<InputError> error;
    try {
        // The reader opens the pipe by its /dev/fd path, and the test's own read end is closed
        // straight afterwards. From then on the reader's descriptor is the one that keeps the pipe
        // readable, so the writer notices as soon as the reader goes away.
        LineReader r("/dev/fd/" + std::to_string(fds[0]), block);
        ::close(fds[0]);
        // Marks the descriptor as closed, so that the close after the try block does not hit a
        // number that may have been reused meanwhile.
        fds[0] = -1;
        text = text_of(r);
    } catch (const InputError& e) {
        error = e;
    }
    // Reached with an open descriptor only when the constructor threw. It has to be closed before
    // the join: while a read end stays open the writer sees no POLLERR and would wait forever on
    // its queued byte.
    if (fds[0] >= 0) ::close(fds[0]);
    writer.join();
    if (error) throw *error;
    return text;
}

// Appends the low `bytes` bytes of `v`, least significant first, the order that gzip and zstd use
// for their numbers. put_le(s, 0x0102, 2) appends 02 and then 01. `bytes` must not exceed 4, since
// shifting a 32-bit value by 32 or more is undefined.
void put_le(std::string& s, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

// The plain CRC-32 of zlib, started from 0. gzip_member stores all 32 bits of it in the trailer,
// while header_bytes keeps just the low 16 for the header's own check.
std::uint32_t crc_of(const std::string& s) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// A window size of -15 asks zlib for a bare deflate stream. It has to be bare because gzip_member
// and bgzf_member put their own header and trailer around it.
std::string deflate_raw(const std::string& text) { return qtest::deflate_with(text, -15); }

// The optional parts of a gzip member header.
struct Header {
    // Names the case in failure messages; header_bytes does not write it.
    std::string label = {};
    bool text_flag = false;
    // An unset field leaves its flag off. A field set to "" turns the flag on and still writes its
    // length or its terminating zero, so "absent" and "empty" give different headers.
    std::optional<std::string> extra = {}, name = {}, comment = {};
    bool header_crc = false;
};

std::string header_bytes(const Header& h) {
    // Each part that is present sets its bit in the flag byte, and a reader relies on these bits
    // alone to know what follows. A name together with a header CRC gives 0x08 | 0x02 = 0x0a.
    unsigned flags = (h.text_flag ? 0x01u : 0u) | (h.header_crc ? 0x02u : 0u) |
                     (h.extra ? 0x04u : 0u) | (h.name ? 0x08u : 0u) | (h.comment ? 0x10u : 0u);
    // The two magic bytes, then method 8, which is deflate. With the flags, the four time bytes
    // and the two single bytes below, the fixed part comes to 10 bytes; the tests count their cut
    // positions from that.
    std::string m = "\x1f\x8b\x08";
    m += static_cast<char>(flags);
    put_le(m, 0x5f000000u, 4);  // a modification time
    m += '\0';
    m += '\x03';
    // The gzip format fixes the order of the optional parts: extra field, name, comment, header
    // CRC. The extra field carries a two-byte length and so can hold at most 65535 bytes.
    if (h.extra) {
        put_le(m, static_cast<std::uint32_t>(h.extra->size()), 2);
        m += *h.extra;
    }
    // Name and comment have no length: each runs up to its zero byte, so a reader must scan for
    // the end, however many reads that takes.
    if (h.name) m += *h.name + '\0';
    if (h.comment) m += *h.comment + '\0';
    // The check covers all header bytes before it, so it has to be added last. It is the low half
    // of the CRC-32.
    if (h.header_crc) put_le(m, crc_of(m) & 0xffff, 2);
    return m;
}

// The trailer is 8 bytes: the CRC of the uncompressed text, then its length. The tests that damage
// or cut a trailer count back from the end of the member on that basis.
std::string gzip_member(const std::string& text, const Header& h = {}) {
    std::string m = header_bytes(h) + deflate_raw(text);
    put_le(m, crc_of(text), 4);
    put_le(m, static_cast<std::uint32_t>(text.size()), 4);
    return m;
}

// A member of exactly `size` bytes holding `text`, padded with a comment.
std::string gzip_member_of_size(const std::string& text, std::size_t size) {
    // Measured with an empty comment, so the comment flag and its zero byte are already counted
    // and each padding character adds exactly one byte. With a bare size of 300, a wanted size of
    // 1000 takes 700 characters.
    const std::size_t bare = gzip_member(text, {.comment = ""}).size();
    if (size < bare) throw std::runtime_error("member too small");
    const std::string m = gzip_member(text, {.comment = std::string(size - bare, 'c')});
    // Callers place the next header at an exact distance from a buffer edge. A member of another
    // length would let their tests pass without reaching that edge, so a mismatch stops the test.
    if (m.size() != size) throw std::runtime_error("member size off");
    return m;
}

// Gives two lines for each number, so neighbouring ranges join without a seam: lines_text(0, 30) +
// lines_text(30, 30) equals lines_text(0, 60). The number stands in the text, so a lost, repeated
// or swapped piece changes the result.
std::string lines_text(int from, int count) {
    std::string t;
    for (int i = from; i < from + count; ++i)
        t += "IND: Patient#" + std::to_string(i) + "\nACGT , TGCA , 0." + std::to_string(i % 10) +
             "\n";
    return t;
}

std::vector<Header> header_kinds(std::size_t long_field) {
    // The length 6 is given because the bytes contain zeros. The block size inside is 0, which is
    // not the real size of the members built with it, and the tests still expect such members to
    // read whole.
    const std::string bc_field("BC\x02\x00\x00\x00", 6);  // bgzip's block size subfield
    return {
        {.label = "no flags"},
        {.label = "FTEXT", .text_flag = true},
        {.label = "FHCRC", .header_crc = true},
        {.label = "FEXTRA", .extra = bc_field},
        {.label = "FEXTRA of 65535 bytes", .extra = std::string(65535, 'e')},
        {.label = "FEXTRA empty", .extra = ""},
        {.label = "FNAME", .name = "pairs.txt"},
        {.label = "FCOMMENT empty", .comment = ""},
        {.label = "FCOMMENT long", .comment = std::string(long_field, 'k')},
        {.label = "FNAME long, FHCRC", .name = std::string(long_field, 'n'), .header_crc = true},
        {.label = "all flags",
         .text_flag = true,
         .extra = bc_field,
         .name = "n",
         .comment = "a comment",
         .header_crc = true},
        {.label = "all flags, long fields",
         .text_flag = true,
         .extra = std::string(40000, 'e'),
         .name = std::string(long_field, 'n'),
         .comment = std::string(long_field, 'k'),
         .header_crc = true},
    };
}

// A real tool on PATH, or "".
std::string tool(const std::string& name) { return qtest::find_program(name); }

// Standard output of a real tool run on a file; the test fails when the tool is missing.
std::string run_tool(const std::string& name, const std::vector<std::string>& args) {
    // A missing tool is recorded as a failure without stopping the test, and the empty result lets
    // the caller decide. Most callers assert on the result before they build cases from it.
    const std::string path = tool(name);
    if (path.empty()) {
        ADD_FAILURE() << name << " is not installed";
        return "";
    }
    const qtest::RunResult r = qtest::run(path, args);
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    return r.out;
}

}  // namespace

// With one byte per read, each field of the header, its two-byte length and the magic number are
// split at every possible place. A parser that expects a field to arrive whole fails here.
TEST(GzipInput, EveryHeaderFormThroughAPipeOneByteAtATime) {
    const std::string first = lines_text(0, 30), second = lines_text(30, 30);
    for (const Header& h : header_kinds(20000)) {
        // The header starts the stream, and again right after a member's end.
        const std::string packed = gzip_member(first, h) + gzip_member(second, h);
        EXPECT_EQ(text_or_error([&] { return read_through_pipe(packed); }), first + second)
            << h.label;
    }
    // A tiny block together with one-byte reads: the input buffer itself is then hardly larger
    // than the 10 fixed header bytes.
    EXPECT_EQ(read_through_pipe(gzip_member(first), 16), first) << "block 16";
}

// Long fields are 300000 bytes here, so with reads of 4093 bytes one name or comment spans more
// than 70 of them.
TEST(GzipInput, EveryHeaderFormAcrossBufferEdges) {
    qtest::TempDir dir;
    const std::string first = lines_text(0, 40), second = lines_text(40, 40);
    for (const Header& h : header_kinds(300000)) {
        const std::string member = gzip_member(second, h);
        const std::size_t header_size = header_bytes(h).size();
        // From memory, and from files whose reads cut the header at every few bytes.
        EXPECT_EQ(text_or_error([&] { return read_memory(gzip_member(first, h) + member); }),
                  first + second)
            << h.label;
        const std::string path = dir.write("f.gz", gzip_member(first, h) + member);
        for (std::size_t block : {std::size_t{16}, std::size_t{1000}, std::size_t{4093}})
            EXPECT_EQ(text_or_error([&] { return read_path(path, block); }), first + second)
                << h.label << ", block " << block;
        // The first raw read ends at the default block: the header starts k bytes before it.
        const std::size_t edge = LineReader::kDefaultBlock;
        // For a short header the edge visits each of its bytes and goes one step beyond. With a
        // header of 10 bytes k runs from 1 to 11: at 10 the whole header lies before the edge, at
        // 11 one byte of the deflate data does too.
        const std::size_t last_k = std::min<std::size_t>(header_size + 1, 40);
        for (std::size_t k = 1; k <= last_k; ++k) {
            // The first member is padded to end k bytes before the edge, so the second member's
            // header starts exactly there.
            qtest::write_file(path, gzip_member_of_size(first, edge - k) + member);
            EXPECT_EQ(text_or_error([&] { return read_path(path); }), first + second)
                << h.label << ", header at edge - " << k;
        }
        // The loop above covers only the first 40 bytes of a longer header. Here the header starts
        // at edge - header_size + 3 and so ends 3 bytes past the edge. The upper bound keeps the
        // first member large enough for gzip_member_of_size, which throws when the size is too
        // small.
        if (header_size > 40 && header_size < edge / 2) {
            // Long headers: the edge also falls in their far end.
            qtest::write_file(path, gzip_member_of_size(first, edge - header_size + 3) + member);
            EXPECT_EQ(text_or_error([&] { return read_path(path); }), first + second)
                << h.label << ", header ends past the edge";
        }
    }
}

TEST(GzipInput, MembersEndingAroundTheRawBufferEdge) {
    // A member that ends one byte before the edge leaves the next member's first magic byte
    // alone in the buffer: the reader must fetch the second before judging it.
    qtest::TempDir dir;
    const std::string first = lines_text(0, 20), second = lines_text(20, 20);
    const std::string path = dir.file("two.gz");
    for (const std::size_t block : {LineReader::kDefaultBlock, std::size_t{1000}}) {
        // With a block of 1000 the first member has 998 to 1002 bytes. At 0 the buffer ends
        // exactly with the member, and at 1 and 2 the last bytes of its trailer come with the next
        // read.
        for (const int offset : {-2, -1, 0, 1, 2}) {
            const std::size_t size = static_cast<std::size_t>(static_cast<long>(block) + offset);
            const std::string packed = gzip_member_of_size(first, size) + gzip_member(second);
            qtest::write_file(path, packed);
            EXPECT_EQ(text_or_error([&] { return read_path(path, block); }), first + second)
                << "first member ends at edge " << offset << ", block " << block;
        }
    }
}

TEST(GzipInput, MembersMadeByTheRealTools) {
    qtest::TempDir dir;
    const std::string text = lines_text(0, 30000);  // about 1 MB: bgzip writes many members
    const std::string plain = dir.write("pairs.txt", text);
    // The three makers give a header with a stored name, one without, and the many small members
    // of bgzip. The file is the same, so the expected text does not change.
    const struct {
        std::string tool;
        std::vector<std::string> args;
    } makers[] = {
        {"gzip", {"-c", plain}},  // FNAME
        {"gzip", {"-c", "-n", plain}},
        {"bgzip", {"-c", plain}},  // FEXTRA with the BC subfield, and the empty EOF member
    };
    for (const auto& m : makers) {
        const std::string packed = run_tool(m.tool, m.args);
        ASSERT_FALSE(packed.empty()) << m.tool;
        const std::string path = dir.write("pairs.txt.gz", packed);
        EXPECT_EQ(read_path(path), text) << m.tool;
        EXPECT_EQ(read_path(path, 4093), text) << m.tool;
        EXPECT_EQ(read_memory(packed), text) << m.tool;
        // A pipe, small enough to go byte by byte.
        const std::string small =
            run_tool(m.tool, {"-c", dir.write("small.txt", lines_text(0, 5))});
        EXPECT_EQ(read_through_pipe(small), lines_text(0, 5)) << m.tool;
    }
    const std::string with_name = run_tool("gzip", {"-c", plain});
    // Guards the access to byte 3 below, which is the flag byte. That check confirms that the
    // first maker really covers a header with a name.
    ASSERT_GT(with_name.size(), 4u);
    EXPECT_EQ(with_name[3] & 0x08, 0x08) << "gzip -c of a file stores its name";
}

// Walks a BGZF file by inflate_at, noting where each member and its text begin. The later steps
// use these two lists to ask for single members, in any order and in damaged copies.
TEST(BgzfMembers, ReadOneAtATimeAtTheirOffsets) {
    qtest::TempDir dir;
    const std::string text = lines_text(0, 30000);
    const std::string packed = run_tool("bgzip", {"-c", dir.write("pairs.txt", text)});
    // A BGZF member takes at most 65536 bytes in the file, so a larger output must hold more than
    // one.
    ASSERT_GT(packed.size(), std::size_t{65536}) << "several members";
    const auto open_copy = [&](const std::string& name, const std::string& bytes) {
        return ::open(dir.write(name, bytes).c_str(), O_RDONLY | O_CLOEXEC);
    };
    // Member after member, the last one bgzip's empty end marker: the whole text, the whole file.
    const int fd = open_copy("whole.gz", packed);
    ASSERT_GE(fd, 0);
    quelmar::io::BgzfMemberReader members(fd);
    std::string got;
    std::vector<std::uint64_t> starts;     // of the members in the file
    std::vector<std::size_t> text_starts;  // of their texts
    // inflate_at adds the member's text to `got` and returns the member's size in the file, which
    // leads to the next one. It returns 0 at the end of the file, and no value when there is no
    // whole member at the offset.
    for (std::uint64_t at = 0;;) {
        starts.push_back(at);
        text_starts.push_back(got.size());
        const std::optional<std::size_t> size = members.inflate_at(at, got);
        ASSERT_TRUE(size) << at;
        if (*size == 0) break;
        at += *size;
    }
    // The end of the file is recorded too, so both lists have one entry more than there are
    // members, and starts[k + 1] - starts[k] is the size of member k, even for the last.
    EXPECT_EQ(starts.back(), packed.size());
    EXPECT_EQ(got, text);
    // The steps below use members 0, 1 and 2 and the entry third from the end, so there must be
    // enough of them. The last entry is the end of the file and the one before it the empty end
    // marker, so starts.size() - 3 is the last member with text.
    ASSERT_GT(starts.size(), 4u);
    // Out of order, as an index's chunks ask, and the same member twice.
    for (const std::size_t k :
         {std::size_t{2}, std::size_t{0}, starts.size() - 3, std::size_t{1}, std::size_t{1}}) {
        SCOPED_TRACE(k);
        // Text already in the string must survive: inflate_at appends and does not clear.
        std::string one = "kept ";
        EXPECT_EQ(members.inflate_at(starts[k], one), starts[k + 1] - starts[k]);
        EXPECT_EQ(one, "kept " + text.substr(text_starts[k], text_starts[k + 1] - text_starts[k]));
        EXPECT_FALSE(members.inflate_at(starts[k] + 1, one)) << "inside a member";
    }
    ::close(fd);

    // A member cut short, or with a changed byte of its data, is not one; those before it are.
    std::string changed = packed;
    // A BGZF header written by bgzip takes 18 bytes, so 40 bytes into the member lies past it, in
    // the compressed data. The header stays readable and the fault shows only on inflating.
    changed[starts[1] + 40] = static_cast<char>(changed[starts[1] + 40] ^ 0x21);
    const struct {
        const char* name;
        std::string bytes;
        std::size_t bad;  // the first member that is not whole and sound
    } damaged[] = {{"cut.gz", packed.substr(0, starts[2] + 100), 2}, {"changed.gz", changed, 1}};
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.name);
        const int bad_fd = open_copy(d.name, d.bytes);
        ASSERT_GE(bad_fd, 0);
        quelmar::io::BgzfMemberReader bad_members(bad_fd);
        std::string before, after;
        // The sound members are read first with the same reader, which shows that damage further
        // on does not affect them. In the cut file these are members 0 and 1, in the changed one
        // just member 0.
        for (std::size_t k = 0; k < d.bad; ++k)
            EXPECT_EQ(bad_members.inflate_at(starts[k], before), starts[k + 1] - starts[k]);
        EXPECT_EQ(before, text.substr(0, text_starts[d.bad]));
        // Damage is reported as an empty optional, not as an exception, unlike the InputError of
        // LineReader.
        EXPECT_FALSE(bad_members.inflate_at(starts[d.bad], after));
        ::close(bad_fd);
    }
}

TEST(GzipInput, ZeroPaddingAfterTheLastMemberAndOtherTrailingBytes) {
    qtest::TempDir dir;
    const std::string text = lines_text(0, 50);
    const std::string member = gzip_member(text);
    // Zeros up to the end of the file count as padding, but once a zero has been seen even a valid
    // member is an error. One magic byte, or a wrong second one, is foreign data; both magic bytes
    // make it a member, so a stop after them is a truncation. The cut header keeps the 10 fixed
    // bytes and two letters of its name.
    const struct {
        std::string label, tail, error;  // error empty: reads as `text`
    } cases[] = {
        {"one zero", std::string(1, '\0'), ""},
        {"two zeros", std::string(2, '\0'), ""},
        {"a tape block of zeros", std::string(512, '\0'), ""},
        {"zeros across several reads", std::string(300000, '\0'), ""},
        {"zeros then a byte", std::string(600, '\0') + "x",
         "data follows the end of the compressed stream"},
        {"zeros then a member", std::string(10, '\0') + gzip_member("x\n"),
         "data follows the end of the compressed stream"},
        {"text", "junk\n", "data follows the end of the compressed stream"},
        {"a lone magic byte", "\x1f", "data follows the end of the compressed stream"},
        {"a wrong second magic byte", "\x1f\x8c", "data follows the end of the compressed stream"},
        {"the magic alone", "\x1f\x8b", "truncated compressed data"},
        {"a header cut short", header_bytes({.name = "abc"}).substr(0, 12),
         "truncated compressed data"},
    };
    for (const auto& c : cases) {
        const std::string packed = member + c.tail;
        const std::string path = dir.write("p.gz", packed);
        const std::vector<std::pair<std::string, std::function<std::string()>>> readers = {
            {"file", [&] { return read_path(path); }},
            {"file, block 16", [&] { return read_path(path, 16); }},
            {"memory", [&] { return read_memory(packed); }},
        };
        for (const auto& [how, read] : readers) {
            if (c.error.empty()) {
                EXPECT_EQ(read(), text) << c.label << ", " << how;
            } else {
                const std::string e = error_of([&] { read(); });
                // Searches inside the message, since the file readers put a path in front of it
                // and the memory reader its own name.
                EXPECT_NE(e.find(c.error), std::string::npos)
                    << c.label << ", " << how << ": " << e;
            }
        }
    }
    // Through a pipe the end of the input is not known in advance: the reader has to wait for more
    // bytes to tell padding from foreign data.
    EXPECT_EQ(read_through_pipe(member + std::string(3, '\0')), text);
    EXPECT_NE(error_of([&] { read_through_pipe(member + "\x1f"); }).find("data follows"),
              std::string::npos);
}

TEST(GzipInput, DamagedHeadersAndTrailers) {
    const std::string text = lines_text(0, 50);
    std::string bad_header_crc = gzip_member(text, {.name = "n", .header_crc = true});
    bad_header_crc[12] ^= 0x01;  // the header CRC itself, after "n\0"
    std::string reserved_flag = gzip_member(text);
    // Of the flag byte only the low five bits have a meaning in gzip, and 0x20 is outside them.
    // The byte was 0 before, so no other flag plays a part.
    reserved_flag[3] = '\x20';
    std::string method = gzip_member(text);
    method[2] = '\x07';
    std::string bad_size = gzip_member(text);
    bad_size[bad_size.size() - 1] ^= 0x01;  // ISIZE
    std::string bad_crc = gzip_member(text);
    // The trailer's 8 bytes begin with the CRC, so this is the CRC's lowest byte, while the length
    // stays right.
    bad_crc[bad_crc.size() - 8] ^= 0x01;
    // The cuts fall inside a field. The header with an extra field has 10 + 2 + 6 = 18 bytes and
    // keeps 14, two of the field's six; the one with a header CRC keeps one of its two CRC bytes;
    // the last case keeps five of the eight trailer bytes.
    const struct {
        std::string label, bytes, error;
    } cases[] = {
        {"header CRC", bad_header_crc, "memory: corrupt compressed data (incorrect header check)"},
        {"reserved flag", reserved_flag, "memory: corrupt compressed data (invalid gzip header)"},
        {"method", method, "memory: corrupt compressed data (unknown compression method)"},
        {"size in the trailer", bad_size, "memory: corrupt compressed data"},
        {"CRC in the trailer", bad_crc, "memory: corrupt compressed data (incorrect data check)"},
        {"cut in the extra field", header_bytes({.extra = "abcdef"}).substr(0, 14),
         "memory: truncated compressed data"},
        {"cut before the header CRC", header_bytes({.header_crc = true}).substr(0, 11),
         "memory: truncated compressed data"},
        {"cut in the trailer", gzip_member(text).substr(0, gzip_member(text).size() - 3),
         "memory: truncated compressed data"},
    };
    for (const auto& c : cases) {
        const std::string e = error_of([&] { read_memory(c.bytes); });
        // rfind with position 0 tests for a prefix. The case with a wrong size names no reason, so
        // the reason zlib gives for it is left open.
        EXPECT_EQ(e.rfind(c.error, 0), 0u) << c.label << ": " << e;
    }
}

TEST(ChangingInput, FileTruncatedOrGrownWhileReadIsAnError) {
    qtest::TempDir dir;
    const std::string text = lines_text(0, 2000);
    const std::string path = dir.file("genotypes.inp");
    // The changes are stored as functions because each must happen in the middle of a reading, not
    // when the table is built. Two of them would leave an input that reads without complaint by
    // itself: one more text line, or one more sound gzip member.
    const struct {
        std::string label;
        bool compressed;
        std::function<void()> change;
    } cases[] = {
        {"truncated to half", false,
         [&] { ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(text.size() / 2)), 0); }},
        {"truncated to nothing", false, [&] { ASSERT_EQ(::truncate(path.c_str(), 0), 0); }},
        {"truncated by one byte", false,
         [&] { ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(text.size() - 1)), 0); }},
        {"appended to", false,
         [&] {
             const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::write(fd, "more\n", 5), 5);
             ::close(fd);
         }},
        {"compressed, appended to", true,
         [&] {
             const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
             ASSERT_GE(fd, 0);
             const std::string more = gzip_member("more\n");
             ASSERT_EQ(::write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
             ::close(fd);
         }},
    };
    for (const auto& c : cases) {
        // Written anew for each case, because the change of the case before has already altered
        // the file.
        qtest::write_file(path, c.compressed ? gzip_member(text) : text);
        // Small reads and only ten lines taken leave most of the file unread when the change
        // comes. If the whole file had already been buffered, the change could not affect what is
        // read.
        LineReader r(path, 64);
        std::string_view line;
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(r.next(line)) << c.label;
        c.change();
        const std::string e = error_of([&] {
            while (r.next(line)) {
            }
        });
        // The whole message is compared, so a truncated compressed stream or a short last line
        // must not be reported under another name.
        EXPECT_EQ(e, path + ": changed while it was read") << c.label;
    }
    // Untouched, the same file reads to its end.
    qtest::write_file(path, text);
    EXPECT_EQ(read_path(path, 64), text);
}

namespace {

// zstd reserves 16 magic numbers, from 0x184d2a50 to 0x184d2a5f, for frames that a decoder passes
// over, so `variant` runs from 0 to 15. The length after the magic counts only the payload: an
// empty one gives a frame of 8 bytes.
std::string skippable_frame(const std::string& payload, unsigned variant = 0) {
    std::string f;
    put_le(f, 0x184d2a50u + variant, 4);
    put_le(f, static_cast<std::uint32_t>(payload.size()), 4);
    return f + payload;
}

}  // namespace

TEST(ZstdInput, FramesMadeByTheRealTool) {
    qtest::TempDir dir;
    const std::string first = lines_text(0, 40000), second = lines_text(40000, 300);
    const std::string a = run_tool("zstd", {"-q", "-c", dir.write("a.txt", first)});
    const std::string b = run_tool("zstd", {"-q", "-c", "-19", dir.write("b.txt", second)});
    const std::string empty = run_tool("zstd", {"-q", "-c", dir.write("e.txt", "")});
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    ASSERT_FALSE(empty.empty());
    // The expected text is the frames' texts joined. A frame without content must not be taken for
    // the end of the input, and skippable frames add nothing, whether first, between or last.
    const struct {
        std::string label, bytes, text;
    } cases[] = {
        {"one frame", a, first},
        {"two outputs concatenated", a + b, first + second},
        {"an empty frame between", a + empty + b, first + second},
        {"empty", empty, ""},
        {"skippable frames around",
         skippable_frame("meta") + a + skippable_frame("", 15) + b +
             skippable_frame(std::string(5000, 's'), 7),
         first + second},
    };
    for (const auto& c : cases) {
        const std::string path = dir.write("f.zst", c.bytes);
        EXPECT_EQ(read_path(path), c.text) << c.label;
        EXPECT_EQ(read_path(path, 1000), c.text) << c.label << ", block 1000";
        EXPECT_EQ(read_memory(c.bytes), c.text) << c.label << ", memory";
    }
    const std::string small = run_tool("zstd", {"-q", "-c", dir.write("s.txt", lines_text(0, 5))});
    // Byte by byte, the magic number at the start of each of the three frames arrives in pieces,
    // so the kind of the next frame can only be judged after several reads.
    EXPECT_EQ(read_through_pipe(small + skippable_frame("x") + small),
              lines_text(0, 5) + lines_text(0, 5));
}

TEST(ZstdInput, DamagedFramesAreErrorsNamingTheFile) {
    qtest::TempDir dir;
    const std::string text = lines_text(0, 20000);
    const std::string packed = run_tool("zstd", {"-q", "-c", dir.write("t.txt", text)});
    ASSERT_GT(packed.size(), 1000u);
    std::string corrupt = packed;
    // Changes eight bytes in the middle of the frame, so its header and length stay as they were
    // and the fault lies in the compressed data.
    for (std::size_t i = packed.size() / 2; i < packed.size() / 2 + 8; ++i) corrupt[i] ^= 0x5a;
    std::string bad_check = packed;
    bad_check[bad_check.size() - 1] ^= 0x01;  // the frame's checksum
    // A frame declaring a 256 MiB window, more than a decoder allows by default.
    std::string wide;
    {
        ZSTD_CCtx* c = ZSTD_createCCtx();
        // The window is given as a power of two: 2^28 bytes are 256 MiB. The limit named in the
        // expected error, 128 MiB, is 2^27.
        ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, 28);
        ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1);
        // The bound is the library's worst case for one call on this text; the extra bytes leave
        // room for flushing in two calls.
        wide.resize(ZSTD_compressBound(text.size()) + 64);
        ZSTD_outBuffer out{wide.data(), wide.size(), 0};
        ZSTD_inBuffer in{text.data(), text.size(), 0};
        // Given in two calls, the size stays unknown and the window is not cut down to it.
        ASSERT_FALSE(ZSTD_isError(ZSTD_compressStream2(c, &out, &in, ZSTD_e_continue)));
        ZSTD_inBuffer none{nullptr, 0, 0};
        // A result of 0 means that the frame is complete and nothing is left to flush. Another
        // value would mean an unfinished frame, which would be refused for being cut and not for
        // its window.
        ASSERT_EQ(ZSTD_compressStream2(c, &out, &none, ZSTD_e_end), 0u);
        wide.resize(out.pos);
        ZSTD_freeCCtx(c);
    }
    // The cut skippable frame keeps its 8 header bytes and one of its six payload bytes. Zeros
    // after a zstd frame are an error, whereas after a gzip member they pass as padding.
    const struct {
        std::string label, bytes, error;
    } cases[] = {
        {"truncated to half", packed.substr(0, packed.size() / 2), "truncated compressed data"},
        {"truncated by one byte", packed.substr(0, packed.size() - 1), "truncated compressed data"},
        {"the magic alone", packed.substr(0, 4), "truncated compressed data"},
        {"corrupt", corrupt, "corrupt compressed data ("},
        {"wrong checksum", bad_check,
         "corrupt compressed data (restored data doesn't match checksum)"},
        {"trailing junk", packed + "junk\n", "data follows the end of the compressed stream"},
        {"trailing zeros", packed + std::string(8, '\0'),
         "data follows the end of the compressed stream"},
        {"a cut skippable frame", packed + skippable_frame("abcdef").substr(0, 9),
         "truncated compressed data"},
        {"a window too large", wide, "window larger than 128 MiB"},
    };
    for (const auto& c : cases) {
        const std::string path = dir.write("d.zst", c.bytes);
        const std::string from_file = error_of([&] { read_path(path, 4096); });
        // The name of the input must open the message and the reason only has to appear somewhere
        // after it, so the two are checked apart.
        EXPECT_EQ(from_file.rfind(path + ": ", 0), 0u) << c.label << ": " << from_file;
        EXPECT_NE(from_file.find(c.error), std::string::npos) << c.label << ": " << from_file;
        const std::string from_memory = error_of([&] { read_memory(c.bytes); });
        EXPECT_EQ(from_memory.rfind("memory: ", 0), 0u) << c.label << ": " << from_memory;
        EXPECT_NE(from_memory.find(c.error), std::string::npos) << c.label << ": " << from_memory;
    }
}

TEST(RefusedInput, OtherCompressedFormatsAreNamed) {
    qtest::TempDir dir;
    const std::string text = lines_text(0, 100);
    const std::string plain = dir.write("pairs.txt", text);
    const std::string tail =
        " input is not supported; decompress it or compress it with gzip or zstd";
    // The byte strings that contain zeros are given with their length, since a plain literal would
    // end at the first zero. The xz magic is split in two so that the digit 7 is not read as part
    // of the escape before it.
    const struct {
        std::string kind, tool;
        std::vector<std::string> args;
        std::string output;    // the file the tool writes, when not standard output
        std::string fallback;  // the format's first bytes, when the tool is missing
    } cases[] = {
        {"xz-compressed",
         "xz",
         {"-c", plain},
         "",
         std::string("\xfd"
                     "7zXZ\0\0\4",
                     8)},
        {"lzma-compressed",
         "xz",
         {"--format=lzma", "-c", plain},
         "",
         std::string("\x5d\0\0\x80\0\xff\xff\xff\xff\xff\xff\xff\xff\0", 14)},
        {"bzip2-compressed", "bzip2", {"-c", plain}, "", "BZh91AY&SY"},
        {"zip-compressed",
         "zip",
         {"-q", dir.file("a.zip"), plain},
         dir.file("a.zip"),
         "PK\x03\x04\x14"},
        {"lz4-compressed", "lz4", {"-q", "-c", plain}, "", "\x04\x22\x4d\x18\x64\x40"},
        {".Z (Unix compress)", "compress", {"-c", "-f", plain}, "", "\x1f\x9d\x90I"},
    };
    for (const auto& c : cases) {
        std::string bytes = c.fallback;
        if (!tool(c.tool).empty()) {
            bytes = run_tool(c.tool, c.args);
            // zip writes its archive to a file, so what it printed is replaced by that file's
            // content.
            if (!c.output.empty()) bytes = qtest::read_file(c.output);
        } else {
            std::cerr << c.tool << " is not installed: testing " << c.kind
                      << " with its magic bytes\n";
        }
        ASSERT_FALSE(bytes.empty()) << c.kind;
        const std::string path = dir.write("input", bytes);
        // The full message is compared: the input's name, the kind and the advice. The same bytes
        // must give the same kind from a file and from memory.
        EXPECT_EQ(error_of([&] { read_path(path); }), path + ": " + c.kind + tail);
        EXPECT_EQ(error_of([&] { read_memory(bytes); }), "memory: " + c.kind + tail);
    }
    // An empty bzip2 stream, and an empty zip archive.
    if (!tool("bzip2").empty()) {
        // An empty bzip2 stream has no compressed block, so its end marker stands where the first
        // block's magic usually is. Recognising the format by the block magic alone would miss it.
        const std::string empty = run_tool("bzip2", {"-c", dir.write("e", "")});
        EXPECT_EQ(error_of([&] { read_memory(empty); }), "memory: bzip2-compressed" + tail);
    }
    // An empty zip archive is just its end record, 22 bytes with another signature than the one
    // that opens an archive with files.
    EXPECT_EQ(error_of([&] { read_memory(std::string("PK\x05\x06", 4) + std::string(18, '\0')); }),
              "memory: zip-compressed" + tail);
}

TEST(RefusedInput, TextsThatOnlyResembleAMagicReadAsText) {
    // Each text shares some first bytes with a known format, or is cut before its magic is
    // complete: three of the four zstd bytes, for instance, or "BZh9" followed by words. Refusing
    // an input on such a partial match would reject ordinary text.
    for (const std::string& text :
         std::vector<std::string>{"BZh", "BZh9 individuals\n", "PK\n", "PK\x03", "\x04\x22\x4d",
                                  "\x1f", "\x1f\x8a plain\n", "\x1f\x9e", "]\n", "\x28\xb5\x2f",
                                  std::string("\xfd"
                                              "7zXZ",
                                              5),
                                  "2\n10\n"}) {
        EXPECT_EQ(read_memory(text), text);
        qtest::TempDir dir;
        EXPECT_EQ(read_path(dir.write("t", text)), text);
    }
}

// A compressed input that goes bad in its middle: the text handed out before the error, and
// the error, are the same whatever the size of the reads and the thread count, so a warning
// raised by a line just before the fault is raised (or not) alike in every run.
TEST(CompressedInput, TextBeforeAFaultDoesNotDependOnReadsOrThreads) {
    using namespace qtest::generated;
    const qtest::SettingsGuard settings;
    qtest::TempDir dir;
    const std::string& text = data().global;
    // At 4 threads the gzip member is inflated in chunks of this many compressed bytes.
    quelmar::set_gzip_chunk_bytes(8192);
    // Lowers the thread count from which gzip is inflated in parallel, so that the runs with 4
    // threads take that path and those with 1 thread do not.
    quelmar::set_parallel_gzip_min_threads(2);
    for (const Store how : {Store::gzip, Store::pigz, Store::bgzip, Store::zstd}) {
        std::string bytes = compress(dir, text, how);
        // Damages 64 bytes from the middle on, or fewer when the data ends before that. The first
        // half stays good, so there is text to hand out before the fault.
        for (std::size_t k = bytes.size() / 2; k < std::min(bytes.size(), bytes.size() / 2 + 64);
             ++k)
            bytes[k] ^= 0x5a;
        const std::string path = dir.write("bad", bytes);
        std::string first_text;
        std::string first_error;
        for (const unsigned threads : {1u, 4u}) {
            // The middle size, 7171 bytes, is no multiple of 1024, so its reads end at other
            // places in the compressed data than those of the first.
            for (const std::size_t block : {std::size_t{1024}, std::size_t{7 * 1024 + 3},
                                            quelmar::LineReader::kDefaultBlock}) {
                SCOPED_TRACE(std::to_string(static_cast<int>(how)) + ", " +
                             std::to_string(threads) + " threads, reads of " +
                             std::to_string(block));
                quelmar::set_thread_count(threads);
                // Declared outside the try block, so the lines taken before the fault are still
                // there to compare once the reader has thrown.
                std::string seen;
                std::string error;
                try {
                    quelmar::LineReader in(path, block);
                    std::string_view line;
                    while (in.next(line)) (seen += line) += '\n';
                } catch (const quelmar::InputError& e) {
                    error = e.what();
                }
                EXPECT_NE(error, "") << "the fault is found";
                // The first run, with 1 thread and reads of 1024 bytes, becomes the reference for
                // this format, and the later runs must match its text and its error.
                if (first_error.empty()) {
                    first_text = seen;
                    first_error = error;
                }
                EXPECT_EQ(error, first_error);
                // Compared inside EXPECT_TRUE, so a failure prints the two sizes and not the two
                // whole texts.
                EXPECT_TRUE(seen == first_text)
                    << seen.size() << " bytes, not " << first_text.size();
            }
        }
    }
}

namespace {

// A BGZF member as bgzip writes it: FEXTRA holding the BC subfield with the member's size.
std::string bgzf_member(const std::string& text) {
    const std::string body = deflate_raw(text);
    std::string extra("BC\x02\x00", 4);
    // BGZF stores the size of the whole member less one: 18 header bytes (10 fixed, 2 for the
    // field's length, 6 of field), the body and 8 trailer bytes. A body of 100 bytes gives 125.
    // put_le writes 16 bits, so the member must not exceed 65536 bytes.
    put_le(extra, static_cast<std::uint32_t>(18 + body.size() + 8 - 1), 2);
    std::string m = header_bytes({.extra = extra}) + body;
    put_le(m, crc_of(text), 4);
    put_le(m, static_cast<std::uint32_t>(text.size()), 4);
    return m;
}

// `text` in BGZF members cut at each of `cuts` (offsets into the text, in order).
std::string bgzf_of(const std::string& text, const std::vector<std::size_t>& cuts) {
    // n cuts give n + 1 members. A cut equal to the one before gives an empty member, which the
    // tests use on purpose. The cuts must not decrease, as the length cut - from is unsigned.
    std::string out;
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        out += bgzf_member(text.substr(from, cut - from));
        from = cut;
    }
    return out + bgzf_member(text.substr(from));
}

// What a reading gave: its text and its error ("" for none).
struct Read {
    // Both can be filled: a reading that fails after some text keeps the pieces it had already
    // taken.
    std::string text;
    std::string error;
};

// The text by lines, or by the pieces a chunked reader takes (read_block).
Read read_bytes_of(const std::function<std::unique_ptr<LineReader>()>& open, bool by_blocks) {
    Read r;
    try {
        // Opening happens inside the try block, so an error thrown by the constructor is recorded
        // like one from a later read.
        const std::unique_ptr<LineReader> in = open();
        if (by_blocks) {
            // One vector serves all calls, and each piece is appended before the next call refills
            // it. What was appended remains in `r` if a later read throws.
            std::vector<char> block;
            while (in->read_block(block)) {
                EXPECT_FALSE(block.empty()) << "a piece holds some text";
                r.text.append(block.data(), block.size());
            }
        } else {
            r.text = text_of(*in);
        }
    } catch (const InputError& e) {
        r.error = e.what();
    }
    return r;
}

// Reads `bytes` from a pipe written in one go by another thread.
Read read_from_pipe(const std::string& bytes, bool by_blocks) {
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    // The writing needs its own thread because a pipe holds a limited amount: a larger input
    // blocks the write until the reader has taken some of it.
    std::thread writer([&bytes, fd = fds[1]] {
        for (std::size_t at = 0; at < bytes.size();) {
            // A write may take only part of what is offered, so the loop goes on from the bytes
            // already accepted.
            const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
            if (n <= 0) break;  // the reader gave up
            at += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    const Read r = read_bytes_of(
        [&] { return std::make_unique<LineReader>("/dev/fd/" + std::to_string(fds[0])); },
        by_blocks);
    ::close(fds[0]);
    // The join comes after the read end is closed. If the reading ended early, the writer may be
    // blocked on a full pipe, and closing the last read end makes its write fail and the thread
    // finish.
    writer.join();
    return r;
}

}  // namespace

TEST(BgzfInput, MembersCutAnywhereReadAsAtOneThread) {
    const qtest::SettingsGuard settings;
    qtest::TempDir dir;
    const std::string text = lines_text(0, 4000);  // about 120 KB
    // Cuts every 997 bytes: inside lines, across many batches of members.
    std::vector<std::size_t> often;
    for (std::size_t at = 997; at < text.size(); at += 997) often.push_back(at);
    // The offset just after the first line end past the middle, so that a cut here leaves both
    // members with whole lines.
    const std::size_t line = text.find('\n', text.size() / 2) + 1;
    const std::string members = bgzf_of(text, often);
    const std::string plain_member = gzip_member("a plain member\n");
    std::string corrupt = members;
    // Three quarters of the way in, well past the first members, so several members are sound
    // before the fault is met.
    for (std::size_t k = corrupt.size() * 3 / 4; k < corrupt.size() * 3 / 4 + 40; ++k)
        corrupt[k] ^= 0x5a;
    struct Case {
        std::string label;
        std::string bytes;
        std::string text;
        bool fails = false;  // after some of the text, the same at every thread count
    };
    // In the case with empty members, the cuts 100, 100, 100, line, line give the first 100 bytes,
    // two empty members, the text up to `line`, another empty member and the rest. An empty member
    // in the middle must not end the reading. For the cases that fail, the text is left empty and
    // is not compared.
    const std::vector<Case> cases = {
        {"one member", bgzf_member(text), text},
        {"one member and the end-of-file member", bgzf_member(text) + bgzf_member(""), text},
        {"a member a line, cut after its line end", bgzf_of(text, {line}), text},
        {"members cut inside lines", members + bgzf_member(""), text},
        {"empty members first, between and last",
         bgzf_member("") + bgzf_of(text, {100, 100, 100, line, line}) + bgzf_member(""), text},
        {"only the end-of-file member", bgzf_member(""), ""},
        {"a plain gzip member between", bgzf_of(text, {line}) + plain_member + members,
         text + "a plain member\n" + text},
        {"zero padding after", members + std::string(1000, '\0'), text},
        {"other bytes after", members + "garbage", "", true},
        {"a corrupt member", corrupt, "", true},
        {"cut inside a member", members.substr(0, members.size() - 5000), "", true},
    };
    // The reason of an error, without the name of the input.
    const auto reason = [](const std::string& error) {
        // An empty error must be returned as it is: find would give npos, adding 2 wraps round to
        // 1, and substr from 1 on an empty string throws.
        return error.empty() ? error : error.substr(error.find(": ") + 2);
    };
    for (const Case& c : cases) {
        const std::string path = dir.write("in.gz", c.bytes);
        for (const bool by_blocks : {false, true}) {
            // The reading with one thread is checked against the expected result first and then
            // serves as the reference for 2, 4 and 7 threads.
            quelmar::set_thread_count(1);
            const Read one =
                read_bytes_of([&] { return std::make_unique<LineReader>(path); }, by_blocks);
            if (c.fails) {
                EXPECT_NE(one.error, "") << c.label;
            } else {
                EXPECT_EQ(one.error, "") << c.label;
                EXPECT_TRUE(one.text == c.text) << c.label << ": " << one.text.size() << " bytes";
            }
            for (const unsigned threads : {2u, 4u, 7u}) {
                SCOPED_TRACE(c.label + ", " + std::to_string(threads) + " threads" +
                             (by_blocks ? ", by blocks" : ", by lines"));
                quelmar::set_thread_count(threads);
                const Read file =
                    read_bytes_of([&] { return std::make_unique<LineReader>(path); }, by_blocks);
                EXPECT_EQ(file.error, one.error) << "file";
                EXPECT_TRUE(file.text == one.text) << "file: " << file.text.size() << " bytes";
                const Read pipe = read_from_pipe(c.bytes, by_blocks);
                // The pipe is opened under a /dev/fd name and the file under its path, so only the
                // part of the message after the name can be equal.
                EXPECT_EQ(reason(pipe.error), reason(one.error)) << "pipe";
                EXPECT_TRUE(pipe.text == one.text) << "pipe: " << pipe.text.size() << " bytes";
            }
        }
    }
}
