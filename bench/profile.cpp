// Times the two solver paths on one network document, in process:
//   kalvex-profile NETWORK.xml
// prints one line: nodes, lines, stored matrix entries after the first
// elimination, milliseconds per plain iteration call (over the calls made
// before it stops, at most 20), Newton iterations and milliseconds per
// iteration from the loaded state.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "document/loader.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/implausible_results.h"
#include "document/document_checks.h"
#include "error.h"
#include "newton.h"
#include "system.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s NETWORK.xml\n", argv[0]);
        return 2;
    }
    FILE* report = stdout;
    stdout = std::fopen("/dev/null", "w");  // the loader's echo
    try {
        // The document checks' share of loading: the quickest of five loads
        // each way, their diagnostics written nowhere.
        FILE* nowhere = stdout;
        double plainLoad = 1e300, checkedLoad = 1e300;
        for (int round = 0; round < 5; ++round) {
            auto start = Clock::now();
            pnLoadDocument(argv[1], pnLoadOptions());
            plainLoad = std::min(plainLoad, millisecondsSince(start));
            start = Clock::now();
            pnDiagnostics diagnostics(argv[1], nowhere);
            pnDocumentChecks checks(diagnostics);
            pnLoadOptions checking;
            checking.onRecord = [&checks](const pnRawRecord& record) { checks.onRecord(record); };
            pnDocument checked = pnLoadDocument(argv[1], checking);
            checks.afterLoading(checked.nodes, checked.lines);
            checkedLoad = std::min(checkedLoad, millisecondsSince(start));
        }

        pnDocument document = pnLoadDocument(argv[1], pnLoadOptions());
        pnSystem system(std::move(document.nodes), std::move(document.lines));
        system.checkLines();
        const std::vector<pnNode> loaded = system.nodes;

        system.startIteration();
        std::size_t entries = 0;
        int calls = 0;
        auto start = Clock::now();
        for (; calls < 20; ++calls) {
            double error = system.assemble(calls);
            int result = system.matrix.eliminate(system.rowOrder, std::size_t{1} << 33);
            if (calls == 0) entries = system.matrix.storedEntries();
            if (result != 0 || !(0.001 < error)) {
                ++calls;
                break;
            }
        }
        double perCall = millisecondsSince(start) / calls;

        system.nodes = loaded;
        for (pnLine& line : system.lines) line.flow = 0.0;
        int iterations = -1;
        double newton = 0.0;
        if (pnNewton::structureAllows(system)) {
            start = Clock::now();
            iterations = pnNewton(system).solve();
            newton = millisecondsSince(start);
        }
        start = Clock::now();
        pnDiagnostics diagnostics(argv[1], nowhere);
        pnReportImplausibleResults(system, diagnostics);
        double resultChecks = millisecondsSince(start);
        std::fprintf(report,
                     "nodes=%d lines=%d entries=%zu ms/call=%.2f newton-iterations=%d ms/iteration=%.2f "
                     "ms/load=%.2f ms/load-checked=%.2f ms/result-checks=%.3f\n",
                     system.nodeCount, system.lineCount, entries, perCall, iterations,
                     iterations > 0 ? newton / iterations : 0.0, plainLoad, checkedLoad, resultChecks);
    } catch (const pnError& error) {
        std::fprintf(report, "%s", error.what());
        return error.status;
    }
    return 0;
}
