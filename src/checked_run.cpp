/*
 * Ties loading and solving to the diagnostics, so that a failed solve is explained before its
 * error reaches the caller.
 */
#include "checked_run.h"

#include "diagnostics/cut_off_nodes.h"
#include "error.h"

pnDocument pnLoadChecked(const char* fileName, pnLoadOptions options, pnDocumentChecks& checks) {
    options.onRecord = [&checks](const pnRawRecord& record) { checks.onRecord(record); };
    pnDocument document = pnLoadDocument(fileName, options);
    checks.afterLoading(document.nodes, document.lines);
    return document;
}

void pnSolveChecked(pnSystem& system, const pnDocumentChecks& checks, pnDiagnostics& diagnostics,
                    const std::function<void()>& beforePlain) {
    // Kept outside the try: the cut-off report indexes nodes by line ends, so it must not run on
    // ends this check refuses.
    system.checkLines([&checks](int line, bool isTo) { return checks.oversizedEnd(line, isTo); });
    try {
        system.analyze(beforePlain);
    } catch (const pnError&) {
        pnReportCutOffNodes(system, diagnostics);
        throw;
    }
}
