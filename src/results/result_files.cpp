/*
 * Turns the command line's choice of format and map into calls of the writers, and decides which
 * stream they write to. The loader can ask first whether IDs and coordinates are needed, and the
 * coordinate check can reject a request before the solve. After the solve the results are
 * collected once and shared by the writers. Named files stay pending until all the writers have
 * finished, and are then committed in turn.
 */
#include "results/result_files.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "error.h"
#include "output_file.h"
#include "results/results.h"
#include "results/writers.h"

namespace {

using Writer = std::function<void(std::FILE*)>;

// An output file's failure as the program reports it.
pnError fileError(const pnError& error) { return pnError(std::string("kalvex: ") + error.what() + "\n", error.status); }

bool needsCoordinates(const pnOptions& options) {
    return options.format == pnOptions::Format::GeoJson || !options.map.empty();
}

}  // namespace

// A map counts even with the report format, since it names and places nodes.
bool pnNeedsDocumentInfo(const pnOptions& options) {
    return options.format != pnOptions::Format::Report || !options.map.empty();
}

// One node with coordinates is enough to pass; a document with no nodes fails when coordinates are
// needed.
void pnCheckCoordinates(const pnOptions& options, const pnDocumentInfo& info) {
    if (!needsCoordinates(options)) return;
    for (const pnElementInfo& node : info.nodes)
        if (node.hasCoordinates) return;
    // When both GeoJSON and a map are asked for, the message names the format.
    const char* what = options.format == pnOptions::Format::GeoJson ? "--format geojson" : "--map";
    throw pnError(pnFormat("ERROR: %s needs node coordinates, and no node of '%s' has x and y attributes\n", what,
                           options.document.c_str()));
}

void pnWriteResults(const pnOptions& options, const pnSystem& system, const pnDocumentInfo& info) {
    if (!pnNeedsDocumentInfo(options)) return;
    const pnResults results =
        pnCollectResults(system, info, options.units == pnOptions::Units::US ? pnUSUnits : pnSIUnits);

    // Every file is written before any replaces its old contents.
    std::vector<std::unique_ptr<pnOutputFile>> files;
    auto toFile = [&files](const std::string& path, const Writer& write) {
        try {
            // The list owns the file before the writer runs, so a throw in the writer destroys it
            // uncommitted.
            files.push_back(std::make_unique<pnOutputFile>(path));
            write(files.back()->stream());
        } catch (const pnError& error) {
            throw fileError(error);
        }
    };
    // Standard output takes no part in the commit step: the writer sends its text there directly.
    auto toOutput = [&](const Writer& write) {
        if (options.output.empty() || options.output == "-")
            write(stdout);
        else
            toFile(options.output, write);
    };
    switch (options.format) {
    case pnOptions::Format::Csv:
        // The output option is a prefix here: "run" gives run.nodes.csv and run.links.csv.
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
    try {
        for (const auto& file : files) file->commit();
    } catch (const pnError& error) {
        throw fileError(error);
    }
    // A map beside the plain report gets no summary line.
    if (options.format != pnOptions::Format::Report) std::fputs(pnSummaryLine(results).c_str(), stderr);
}
