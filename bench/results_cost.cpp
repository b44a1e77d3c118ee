// Times writing the results of one solved network, in process, against
// writing its report:
//   kalvex-results-cost NETWORK.xml
// prints the best of twenty runs in milliseconds of the report (the solved
// records as the report prints them), of collecting the results, and of
// each writer after the collection, every one written to /dev/null.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <utility>

#include "document/loader.h"
#include "error.h"
#include "results/results.h"
#include "results/writers.h"
#include "system.h"

namespace {

using Clock = std::chrono::steady_clock;

// The best of twenty runs of action, in milliseconds; out is flushed within.
double best(std::FILE* out, const std::function<void()>& action) {
    double fastest = 1e300;
    for (int run = 0; run < 20; ++run) {
        auto start = Clock::now();
        action();
        std::fflush(out);
        fastest = std::min(fastest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return fastest;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s NETWORK.xml\n", argv[0]);
        return 2;
    }
    FILE* console = stdout;
    stdout = std::fopen("/dev/null", "w");  // the report
    try {
        pnLoadOptions options;
        options.echo = false;
        options.keepInfo = true;
        pnDocument document = pnLoadDocument(argv[1], options);
        pnSystem system(std::move(document.nodes), std::move(document.lines));
        system.checkLines();
        system.analyze();
        const double report = best(stdout, [&] { system.print(); });
        const double collect = best(stdout, [&] { pnCollectResults(system, document.info, pnSIUnits); });
        const pnResults results = pnCollectResults(system, document.info, pnSIUnits);
        const double csv = best(stdout, [&] {
            pnWriteNodesCsv(results, stdout);
            pnWriteLinksCsv(results, stdout);
        });
        const double json = best(stdout, [&] { pnWriteJson(results, stdout); });
        const double geojson = best(stdout, [&] { pnWriteGeoJson(results, stdout); });
        const double map = best(stdout, [&] { pnWriteSvgMap(results, stdout); });
        std::fprintf(console,
                     "nodes=%d lines=%d report=%.1f ms collect=%.1f ms csv=%.1f ms json=%.1f ms geojson=%.1f ms "
                     "map=%.1f ms\n",
                     system.nodeCount, system.lineCount, report, collect, csv, json, geojson, map);
    } catch (const pnError& error) {
        std::fprintf(console, "%s", error.what());
        return error.status;
    }
    return 0;
}
