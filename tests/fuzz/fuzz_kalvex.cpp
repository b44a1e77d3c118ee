// libFuzzer target: the whole run on one document, in process, with its
// diagnostics and every results format. The loader reads files, so each
// input is written to a file in memory first; the report, the results and
// the diagnostics go to /dev/null.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>

#include "diagnostics/cut_off_nodes.h"
#include "diagnostics/implausible_results.h"
#include "document/document_checks.h"
#include "document/loader.h"
#include "error.h"
#include "fuzz_support.h"
#include "results/results.h"
#include "results/writers.h"
#include "system.h"

namespace {

std::string documentPath;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    documentPath = startFuzzing("document");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FILE* file = std::fopen(documentPath.c_str(), "wb");
    if (!file) std::abort();
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    // The diagnostics run as in the program, written where the report goes.
    pnDiagnostics diagnostics(documentPath, stdout);
    pnDocumentChecks checks(diagnostics);
    pnLoadOptions options;
    options.keepInfo = true;
    options.onRecord = [&checks](const pnRawRecord& record) { checks.onRecord(record); };
    try {
        pnDocument document = pnLoadDocument(documentPath.c_str(), options);
        checks.afterLoading(document.nodes, document.lines);
        pnSystem system(std::move(document.nodes), std::move(document.lines));
        system.checkLines([&checks](int line, bool isTo) { return checks.oversizedEnd(line, isTo); });
        try {
            system.analyze();
        } catch (const pnError&) {
            pnReportCutOffNodes(system, diagnostics);
            throw;
        }
        system.print();
        pnReportImplausibleResults(system, diagnostics);
        const pnResults results = pnCollectResults(system, document.info, size % 2 ? pnUSUnits : pnSIUnits);
        pnWriteNodesCsv(results, stdout);
        pnWriteLinksCsv(results, stdout);
        pnWriteJson(results, stdout);
        pnWriteGeoJson(results, stdout);
        pnWriteSvgMap(results, stdout);
    } catch (const pnError&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
