// A region read through the index beside a BGZF VCF yields the region's records, in file order,
// for indexes of both formats and regions whose edges fall anywhere among bins, windows and
// blocks. The files and indexes are made by bcftools.
#include "genomic_region.hpp"
#include "index_chunks.hpp"
#include "indexed_region.hpp"
#include "settings.hpp"
#include "test_util.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace quelmar;

namespace {

struct Record {
    std::string chrom;
    std::int64_t pos = 0;
    std::string line;
};

// Three chromosomes of runs of SNPs a few bases apart (many to a BGZF block), with gaps of a
// window (16 kb), of a bin of the level above (128 kb) and of one further up (1 Mb), and
// deletions long enough to be filed in bins of the upper levels, so that a region's chunks
// come from several bins and levels and start and end inside blocks.
std::vector<Record> make_records() {
    std::mt19937_64 random(0x1dec5);
    std::vector<Record> records;
    int id = 0;
    for (const char* chrom : {"1", "2", "X"}) {
        std::int64_t pos = 50;
        for (int k = 0; k < 9000; ++k) {
            const std::uint64_t r = random() % 1000;
            pos += r < 5 ? 1'200'000 : r < 15 ? 150'000 : r < 40 ? 20'000 : 1 + r % 40;
            std::string ref = "A";
            if (random() % 700 == 0) ref.append(40'000, 'C');  // over several windows
            std::string line = std::string(chrom) + "\t" + std::to_string(pos) + "\trs" +
                               std::to_string(++id) + "\t" + ref + "\tG\t.\t.\t.\tGT";
            for (int s = 0; s < 6; ++s) line += (random() % 3 == 0) ? "\t0|1" : "\t1|1";
            records.push_back({chrom, pos, line});
        }
    }
    return records;
}

std::string vcf_text(const std::vector<Record>& records) {
    std::string text =
        "##fileformat=VCFv4.2\n"
        "##contig=<ID=1,length=200000000>\n##contig=<ID=2,length=200000000>\n"
        "##contig=<ID=X,length=200000000>\n##contig=<ID=9,length=1000>\n"
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\ts2\ts3\ts4\ts5\ts6\n";
    for (const Record& r : records) text += r.line + "\n";
    return text;
}

class IndexedVcf : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TOOL(bcftools, "bcftools", "bcftools", "QUELMAR_BCFTOOLS");
        records_ = make_records();
        const std::string plain = dir_.write("g.vcf", vcf_text(records_));
        // The same BGZF file beside an index of each kind: TBI, CSI as bcftools makes it, and
        // CSI with windows of 4 kb (another depth and shift).
        for (const auto& [name, index] :
             std::vector<std::pair<std::string, std::vector<std::string>>>{
                 {"tbi.vcf.gz", {"--tbi"}},
                 {"csi.vcf.gz", {"--csi"}},
                 {"csi12.vcf.gz", {"--csi", "--min-shift", "12"}}}) {
            qtest::RunResult r =
                qtest::run(bcftools, {"view", "--no-version", "-Oz", "-o", dir_.file(name), plain});
            ASSERT_EQ(r.status, 0) << r.err;
            std::vector<std::string> args = {"index"};
            args.insert(args.end(), index.begin(), index.end());
            args.push_back(dir_.file(name));
            r = qtest::run(bcftools, args);
            ASSERT_EQ(r.status, 0) << r.err;
            files_.push_back(name);
        }
    }

    std::vector<std::string> expected(const GenomicRegion& region) const {
        std::vector<std::string> lines;
        for (const Record& r : records_)
            if (region.contains(r.chrom, r.pos)) lines.push_back(r.line);
        return lines;
    }

    // The lines of one pass, those of the region's positions only when `by_position` (a pass on
    // threads gives every record that overlaps the region, as htslib finds them).
    static std::vector<std::string> read(const std::string& path, const GenomicRegion& region,
                                         bool threads) {
        const std::unique_ptr<IndexedRegion> index =
            IndexedRegion::find(path, path, IndexedRegion::Kind::vcf, region);
        EXPECT_NE(index, nullptr);
        std::vector<std::string> lines;
        if (!index) return lines;
        IndexedRegion::Pass pass = index->pass(threads);
        for (std::string_view line; pass.next_line(line);) {
            const std::size_t tab = line.find('\t');
            const std::int64_t pos =
                std::stoll(std::string(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1)));
            if (threads && !region.contains(line.substr(0, tab), pos)) continue;
            lines.emplace_back(line);
        }
        return lines;
    }

    std::vector<Record> records_;
    std::vector<std::string> files_;
    qtest::TempDir dir_;
};

TEST_F(IndexedVcf, ARegionYieldsItsRecordsInFileOrder) {
    std::vector<GenomicRegion> regions;
    const auto region = [&](const std::string& chrom, std::int64_t begin, std::int64_t end) {
        GenomicRegion g;
        g.chrom = chrom;
        g.begin = begin;
        g.end = end;
        regions.push_back(g);
    };
    // One record, from its position to its position; just before and after the first and the
    // last; a whole chromosome; one of the header without records; one the index does not
    // know; a region that starts inside a deletion (which is not taken: it starts before).
    const Record& first = records_.front();
    const Record& last = records_[9000 - 1];
    region(first.chrom, first.pos, first.pos);
    region(first.chrom, 1, first.pos - 1);
    region(last.chrom, last.pos, last.pos + 100'000);
    region(last.chrom, last.pos + 1, GenomicRegion::kToTheEnd);
    region("2", 1, GenomicRegion::kToTheEnd);
    region("9", 1, 1000);
    region("Y", 1, 1000);
    for (const Record& r : records_)
        if (r.line.size() > 40'000) {
            region(r.chrom, r.pos + 10, r.pos + 30'000);
            break;
        }
    // And regions of every size, anywhere.
    std::mt19937_64 random(0x5e9);
    for (int k = 0; k < 60; ++k) {
        const Record& at = records_[random() % records_.size()];
        const std::int64_t width = std::int64_t{1} << (random() % 22);
        const std::int64_t begin = std::max<std::int64_t>(
            1, at.pos - width / 2 + static_cast<std::int64_t>(random() % 64));
        region(at.chrom, begin, begin + width);
    }
    const qtest::SettingsGuard settings;
    set_thread_count(3);
    for (const std::string& name : files_)
        for (const GenomicRegion& g : regions) {
            SCOPED_TRACE(name + " " + g.text());
            const std::vector<std::string> want = expected(g);
            EXPECT_EQ(read(dir_.file(name), g, false), want);
            EXPECT_EQ(read(dir_.file(name), g, true), want);
        }
}

TEST_F(IndexedVcf, ChunksAreInFileOrderAndApart) {
    for (const std::string& name : files_) {
        SCOPED_TRACE(name);
        const std::string index = dir_.file(name) + (name.rfind("tbi", 0) == 0 ? ".tbi" : ".csi");
        const std::optional<RegionChunks> got =
            region_chunks(index, "X", 1, GenomicRegion::kToTheEnd);
        ASSERT_TRUE(got);
        EXPECT_TRUE(got->chromosome_known);
        ASSERT_FALSE(got->chunks.empty());
        for (std::size_t k = 0; k < got->chunks.size(); ++k) {
            EXPECT_LT(got->chunks[k].from, got->chunks[k].to);
            if (k > 0) {
                EXPECT_LT(got->chunks[k - 1].to, got->chunks[k].from);
            }
        }
        const std::optional<RegionChunks> none = region_chunks(index, "Y", 1, 100);
        ASSERT_TRUE(none);
        EXPECT_FALSE(none->chromosome_known);
        EXPECT_TRUE(none->chunks.empty());
    }
}

TEST_F(IndexedVcf, AnIndexThatCannotBeReadIsNotUsed) {
    GenomicRegion g;
    g.chrom = "2";
    g.begin = 1;
    g.end = 5'000'000;
    const std::string tbi = qtest::read_file(dir_.file("tbi.vcf.gz.tbi"));
    const std::string csi = qtest::read_file(dir_.file("csi.vcf.gz.csi"));
    const struct {
        const char* what;
        std::string index;
        const char* suffix;
    } cases[] = {{"cut short", tbi.substr(0, tbi.size() / 2), ".tbi"},
                 {"cut inside its names", tbi.substr(0, 40), ".tbi"},
                 {"not an index", std::string(200, 'x'), ".tbi"},
                 {"a CSI cut short", csi.substr(0, csi.size() / 3), ".csi"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir_.file(std::string("bad-") + c.suffix + ".vcf.gz");
        dir_.write(std::string("bad-") + c.suffix + ".vcf.gz",
                   qtest::read_file(dir_.file("tbi.vcf.gz")));
        dir_.write(std::string("bad-") + c.suffix + ".vcf.gz" + c.suffix, c.index);
        std::unique_ptr<IndexedRegion> index;
        const qtest::Captured printed = qtest::capture(
            [&] { index = IndexedRegion::find(path, "g", IndexedRegion::Kind::vcf, g); });
        EXPECT_EQ(index, nullptr);
        const std::string warning = std::string(": g: the index g") + c.suffix +
                                    " cannot be read, so the region is read by streaming the "
                                    "whole file\n";
        EXPECT_EQ(std::count(printed.err.begin(), printed.err.end(), '\n'), 1) << printed.err;
        EXPECT_TRUE(printed.err.ends_with(warning)) << printed.err;
    }
}

}  // namespace
