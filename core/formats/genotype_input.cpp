/*
 * Opens an input by trying each format's probe on its first bytes and letting the first match read
 * it. open_genotypes() peeks once, enough for the most demanding probe, and hands the untouched
 * reader to the format. When a format needs a file it can open again but the input is a stream,
 * open_copy() writes the stream to a scratch file and wraps the format's reader in a ReaderOfCopy,
 * which owns both.
 */
#include "genotype_input.hpp"

#include "genotype_file.hpp"
#include "kept_stream.hpp"
#include "line_reader.hpp"
#include "plink_bed.hpp"
#include "temporary_files.hpp"
#include "thread_pool.hpp"
#include "vcf_file.hpp"

#include <algorithm>
#include <iterator>
#include <vector>

namespace quelmar {

namespace {

// Tried in order; the first whose probe accepts the input's first bytes reads it. The genotype
// file accepts any text, so it comes last.
const GenotypeFormat* const kFormats[] = {&kPlinkBedFormat, &kVcfFormat, &kBcfFormat,
                                          &kGenotypeFileFormat};

// A format's reader of our copy of a stream: the stream's name and identity, the copy removed
// after the reader.
class ReaderOfCopy final : public GenotypeReader {
public:
    ReaderOfCopy(std::unique_ptr<ScratchFile> copy, FileIdentity identity)
        : copy_(std::move(copy)), identity_(identity) {}
    // Must be called before anything but identity() is used: the other methods follow the pointer
    // without a test.
    void set_reader(std::unique_ptr<GenotypeReader> reader) { reader_ = std::move(reader); }

    const std::string& name() const override { return reader_->name(); }
    const FileIdentity& identity() const override { return identity_; }
    std::size_t stored_bytes() const override { return reader_->stored_bytes(); }
    const DatasetCounts& counts() const override { return reader_->counts(); }
    bool places_snps() const override { return reader_->places_snps(); }
    const std::vector<SnpDescriptor>* snp_descriptors() const override {
        return reader_->snp_descriptors();
    }
    std::optional<SelectedSnps> selected_snps(const SnpSelection& selection) const override {
        return reader_->selected_snps(selection);
    }
    GenotypeSummary read(const SnpSelection& selection, GenotypeSink& sink,
                         const GenotypeReadOptions& options) override {
        return reader_->read(selection, sink, options);
    }

private:
    std::unique_ptr<ScratchFile> copy_;  // declared first: goes after the reader
    FileIdentity identity_;
    std::unique_ptr<GenotypeReader> reader_;
};

std::unique_ptr<GenotypeReader> open_copy(const GenotypeFormat& format,
                                          std::unique_ptr<LineReader> in,
                                          GenotypeOpenOptions options) {
    // Name and identity are taken now because the reader is given up when its stream is taken.
    const std::string name = in->name();
    const FileIdentity identity = in->identity();
    auto copy = std::make_unique<ScratchFile>(name);
    const std::shared_ptr<io::KeptStream> stream = LineReader::take_stream(std::move(in));
    std::vector<char> piece(LineReader::kDefaultBlock);
    for (std::size_t n; (n = stream->read_from_start(piece.data(), piece.size())) > 0;) {
        throw_if_cancelled();
        copy->write(piece.data(), n);
    }
    // Closed before the format opens it by its path, so that the reader finds the whole content
    // there.
    copy->close();
    const std::string path = copy->path();
    // The wrapper takes the scratch file before the format is opened, so the file has an owner
    // even if opening throws. The stream's name goes along for the messages.
    auto reader = std::make_unique<ReaderOfCopy>(std::move(copy), identity);
    options.copy_of_stream = true;
    reader->set_reader(
        format.open(path, std::make_unique<LineReader>(path, LineReader::Opening{name}), options));
    return reader;
}

}  // namespace

std::unique_ptr<GenotypeReader> open_genotypes(const std::string& path,
                                               const GenotypeOpenOptions& options) {
    LineReader::Opening opening;
    opening.keep_stream = true;
    auto in = std::make_unique<LineReader>(path, opening);
    std::size_t wanted = 0;
    for (const GenotypeFormat* f : kFormats) wanted = std::max(wanted, f->probe_bytes);
    const std::string_view first = wanted > 0 ? in->peek(wanted) : std::string_view();
    // A probe sees no more than it asked for: if the longest wish is 5 bytes and this one's is 3,
    // it gets 3, or 2 from an input of 2 bytes.
    for (const GenotypeFormat* f : kFormats)
        if (f->probe(first.substr(0, std::min(first.size(), f->probe_bytes)))) {
            if (f->reads_a_file && in->keeps_stream()) return open_copy(*f, std::move(in), options);
            // No second reading from the start is needed on this path, so the stream need not be
            // kept.
            in->forget_stream();
            return f->open(path, std::move(in), options);
        }
    // Not reached while the genotype file accepts every input.
    in->forget_stream();
    return kGenotypeFileFormat.open(path, std::move(in), options);
}

}  // namespace quelmar
