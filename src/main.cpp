#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include <unistd.h>

#include "diagnostics/cut_off_nodes.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/implausible_results.h"
#include "document/document_checks.h"
#include "document/loader.h"
#include "error.h"
#include "options.h"
#include "system.h"

namespace {

const char* const version = "0.2.1";

// Loads, checks, solves and reports one network document.
int run(int argc, char** argv) {
    const char* program = argv[0] ? argv[0] : "kalvex";
    pnOptions options = pnParseOptions(argc, argv);
    std::printf("Kalvex %s\n", version);
    switch (options.action) {
    case pnOptions::Action::Version:
        return 0;
    case pnOptions::Action::Help:
        std::printf("usage: %s filename\n", program);
        return 0;
    case pnOptions::Action::Usage:
        if (!options.problem.empty()) std::fprintf(stderr, "kalvex: %s\n", options.problem.c_str());
        std::printf("usage: %s filename\n", program);
        return 2;
    case pnOptions::Action::Run:
        break;
    }
    pnDiagnostics diagnostics(options.document);
    pnDocumentChecks checks(diagnostics);
    pnLoadOptions loadOptions;
    loadOptions.echo = options.format == pnOptions::Format::Report;
    loadOptions.keepInfo = options.format != pnOptions::Format::Report || !options.map.empty();
    loadOptions.onRecord = [&checks](const pnRawRecord& record) { checks.onRecord(record); };
    pnDocument document = pnLoadDocument(options.document.c_str(), loadOptions);
    checks.afterLoading(document.nodes, document.lines);
    diagnostics.summarize();
    if (options.strict && checks.warnings() > 0) {
        std::fprintf(stderr, "kalvex: %s: %d warning%s, made errors by --strict; nothing solved\n",
                     options.document.c_str(), checks.warnings(), checks.warnings() == 1 ? "" : "s");
        return 1;
    }

    pnSystem system(std::move(document.nodes), std::move(document.lines));
    system.checkLines([&checks](int line, bool isTo) { return checks.oversizedEnd(line, isTo); });
    try {
        system.analyze();
    } catch (const pnError&) {
        pnReportCutOffNodes(system, diagnostics);
        diagnostics.summarize();
        throw;
    }
    std::fputs(system.solverNote.c_str(), stdout);
    system.print();
    pnReportImplausibleResults(system, diagnostics);
    diagnostics.summarize();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away is a write error to report, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    // Reports of large networks are megabytes: write them in large blocks.
    if (!isatty(STDOUT_FILENO)) std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    int status;
    try {
        status = run(argc, argv);
    } catch (const pnError& error) {
        std::fputs(error.what(), stdout);
        status = error.status;
    } catch (const std::bad_alloc&) {
        std::fputs("FATAL Error: Couldn't allocate memory.\n", stdout);
        status = 1;
    }
    // A report that did not reach its reader is no success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "kalvex: cannot write the output: %s\n", std::strerror(errno));
        return 1;
    }
    return status;
}
