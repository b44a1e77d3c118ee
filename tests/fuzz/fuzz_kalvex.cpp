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

#include "checked_run.h"
#include "diagnostics/implausible_results.h"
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
    writeFuzzInput(documentPath, data, size);
    // The diagnostics run as in the program, written where the report goes.
    pnDiagnostics diagnostics(documentPath, stdout);
    pnDocumentChecks checks(diagnostics);
    pnLoadOptions options;
    options.keepInfo = true;
    try {
        pnDocument document = pnLoadChecked(documentPath.c_str(), options, checks);
        pnSystem system(std::move(document.nodes), std::move(document.lines));
        pnSolveChecked(system, checks, diagnostics);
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
