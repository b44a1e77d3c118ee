// Times the plain iteration's first elimination on one network document:
//   kalvex-elimination NETWORK.xml [ROUNDS]
// assembles the first call's system once and eliminates a fresh copy of it
// ROUNDS times (default 21); prints the result, the work counted and the
// quickest and median milliseconds.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "document/loader.h"
#include "error.h"
#include "system.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s NETWORK.xml [ROUNDS]\n", argv[0]);
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 21;
    FILE* report = stdout;
    stdout = std::fopen("/dev/null", "w");  // the loader's echo
    try {
        pnDocument document = pnLoadDocument(argv[1], pnLoadOptions());
        pnSystem system(std::move(document.nodes), std::move(document.lines));
        system.checkLines();
        system.startIteration();
        system.assemble(0);
        std::vector<double> times;
        int result = 0;
        std::size_t work = 0;
        for (int round = 0; round < rounds; ++round) {
            pnMatrix matrix = system.matrix;
            std::vector<int> rowOrder = system.rowOrder;
            const auto start = std::chrono::steady_clock::now();
            result = matrix.eliminate(rowOrder, std::size_t{1} << 33);
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            work = matrix.work();
        }
        std::sort(times.begin(), times.end());
        std::fprintf(report, "result=%d work=%zu ms-min=%.3f ms-median=%.3f\n", result, work, times.front(),
                     times[times.size() / 2]);
    } catch (const pnError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
