#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include <unistd.h>

#include "checked_run.h"
#include "diagnostics/implausible_results.h"
#include "error.h"
#include "options.h"
#include "results/result_files.h"
#include "system.h"
#include "text_pieces.h"
#include "workers.h"

namespace {

const char* const version = "0.2.1";

// What a run loads, left to the end of the process: freeing millions of
// records once the output is out would only cost time.
struct pnNetwork {
    pnDocument document;
    std::unique_ptr<pnSystem> system;
    std::unique_ptr<pnWorkers> formatters;  // threads that share formatting the echo and the report
};

// Loads, checks, solves and reports one network document.
int run(const pnOptions& options, const char* program, pnNetwork& network) {
    const bool report = options.format == pnOptions::Format::Report;
    if (report || options.action != pnOptions::Action::Run) std::printf("Kalvex %s\n", version);
    switch (options.action) {
    case pnOptions::Action::Version:
        return 0;
    case pnOptions::Action::Help:
        std::printf("usage: %s filename\n%s", program, pnHelpText);
        return 0;
    case pnOptions::Action::Usage:
        if (!options.problem.empty()) std::fprintf(stderr, "kalvex: %s\n", options.problem.c_str());
        std::printf("usage: %s filename\n", program);
        return 2;
    case pnOptions::Action::Run:
        break;
    }
    pnDiagnostics diagnostics(options.document == "-" ? "standard input" : options.document);
    pnDocumentChecks checks(diagnostics);
    pnLoadOptions loading;
    loading.echo = report;
    loading.echoLater = true;
    loading.keepInfo = pnNeedsDocumentInfo(options);
    pnDocument& document = network.document;
    document = pnLoadChecked(options.document.c_str(), loading, checks);
    network.system = std::make_unique<pnSystem>(std::move(document.nodes), std::move(document.lines));
    pnSystem& system = *network.system;
    system.prepareReport = report;
    const int helpers = report ? pnFormatHelpers(system.nodes.size() + system.lines.size()) : 0;
    if (helpers > 0) network.formatters = std::make_unique<pnWorkers>(helpers);
    system.formatters = network.formatters.get();
    // The echo is written from the records as loaded, before anything else
    // goes to standard output: once damped Newton has started on its own
    // thread, so that the two overlap, or before the run ends short.
    auto writeEcho = [&document, &system] { document.echo.write(system.nodes, system.lines, system.formatters); };
    try {
        if (options.strict && checks.failStrictRun()) {
            writeEcho();
            return 1;
        }
        pnCheckCoordinates(options, document.info);
        pnSolveChecked(system, checks, diagnostics, writeEcho);
    } catch (...) {
        writeEcho();
        throw;
    }
    if (report) {
        std::fputs(system.solverNote.c_str(), stdout);
        system.print();
    } else {
        std::fputs(system.solverNote.c_str(), stderr);
    }
    pnWriteResults(options, system, document.info);
    pnReportImplausibleResults(system, diagnostics);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away is a write error to report, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    // Reports of large networks are megabytes: write them in large blocks.
    if (!isatty(STDOUT_FILENO)) std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    std::FILE* messages = stdout;
    pnNetwork network;
    int status;
    try {
        const pnOptions options = pnParseOptions(argc, argv);
        // Results for programs keep standard output for themselves.
        if (options.format != pnOptions::Format::Report) messages = stderr;
        status = run(options, argv[0] ? argv[0] : "kalvex", network);
    } catch (const pnError& error) {
        std::fputs(error.what(), messages);
        const std::string text = error.what();
        if (messages == stderr && (text.empty() || text.back() != '\n')) std::fputc('\n', stderr);
        status = error.status;
    } catch (const std::bad_alloc&) {
        std::fputs("FATAL Error: Couldn't allocate memory.\n", messages);
        status = 1;
    }
    // A report that did not reach its reader is no success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "kalvex: cannot write the output: %s\n", std::strerror(errno));
        return 1;
    }
    std::_Exit(status);
}
