#include "results/result_files.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include "error.h"
#include "results/results.h"
#include "results/writers.h"

namespace {

using Writer = std::function<void(std::FILE*)>;

// A file written beside its name and renamed over it once it is whole.
class ReplacedFile {
public:
    explicit ReplacedFile(const std::string& path) : path_(path), temporary_(path + ".partial") {
        stream_ = std::fopen(temporary_.c_str(), "wb");
        if (!stream_) throw pnError(pnFormat("kalvex: cannot write '%s': %s\n", path.c_str(), std::strerror(errno)));
    }
    ~ReplacedFile() {
        if (stream_) {
            std::fclose(stream_);
            std::remove(temporary_.c_str());
        }
    }
    std::FILE* stream() { return stream_; }
    void commit() {
        const bool failed = std::fflush(stream_) != 0 || std::ferror(stream_);
        const int error = errno;
        std::fclose(stream_);
        stream_ = nullptr;
        if (failed || std::rename(temporary_.c_str(), path_.c_str()) != 0) {
            std::remove(temporary_.c_str());
            throw pnError(pnFormat("kalvex: cannot write '%s': %s\n", path_.c_str(), std::strerror(failed ? error : errno)));
        }
    }

private:
    std::string path_, temporary_;
    std::FILE* stream_ = nullptr;
};

bool needsCoordinates(const pnOptions& options) {
    return options.format == pnOptions::Format::GeoJson || !options.map.empty();
}

}  // namespace

bool pnNeedsDocumentInfo(const pnOptions& options) {
    return options.format != pnOptions::Format::Report || !options.map.empty();
}

void pnCheckCoordinates(const pnOptions& options, const pnDocumentInfo& info) {
    if (!needsCoordinates(options)) return;
    for (const pnElementInfo& node : info.nodes)
        if (node.hasCoordinates) return;
    const char* what = options.format == pnOptions::Format::GeoJson ? "--format geojson" : "--map";
    throw pnError(pnFormat("ERROR: %s needs node coordinates, and no node of '%s' has x and y attributes\n", what,
                           options.document.c_str()));
}

void pnWriteResults(const pnOptions& options, const pnSystem& system, const pnDocumentInfo& info) {
    if (!pnNeedsDocumentInfo(options)) return;
    const pnResults results =
        pnCollectResults(system, info, options.units == pnOptions::Units::US ? pnUSUnits : pnSIUnits);

    // Every file is written before any replaces its old contents.
    std::vector<std::unique_ptr<ReplacedFile>> files;
    auto toFile = [&files](const std::string& path, const Writer& write) {
        files.push_back(std::make_unique<ReplacedFile>(path));
        write(files.back()->stream());
    };
    auto toOutput = [&](const Writer& write) {
        if (options.output.empty() || options.output == "-")
            write(stdout);
        else
            toFile(options.output, write);
    };
    switch (options.format) {
    case pnOptions::Format::Csv:
        toFile(options.output + ".nodes.csv", [&](std::FILE* out) { pnWriteNodesCsv(results, out); });
        toFile(options.output + ".links.csv", [&](std::FILE* out) { pnWriteLinksCsv(results, out); });
        break;
    case pnOptions::Format::Json:
        toOutput([&](std::FILE* out) { pnWriteJson(results, out); });
        break;
    case pnOptions::Format::GeoJson:
        toOutput([&](std::FILE* out) { pnWriteGeoJson(results, out); });
        break;
    case pnOptions::Format::Report:
        break;
    }
    if (!options.map.empty()) toFile(options.map, [&](std::FILE* out) { pnWriteSvgMap(results, out); });
    for (const auto& file : files) file->commit();
    if (options.format != pnOptions::Format::Report) std::fputs(pnSummaryLine(results).c_str(), stderr);
}
