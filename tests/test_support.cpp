/*
 * Helpers that feed document text to the loader and check the solved network. load() puts the text
 * in a temporary file, loads it while standard output is captured, and returns the system with the
 * echo; the file is gone by then.
 */
#include "test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "document/loader.h"

TempDocument::TempDocument(const std::string& text) {
    char name[] = "/tmp/kalvex-test-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("cannot create a temporary file");
    path_ = name;
    // The stream takes over the descriptor, so fclose closes both and the text is written out
    // before the constructor returns.
    FILE* file = fdopen(fd, "w");
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

TempDocument::~TempDocument() { std::remove(path_.c_str()); }

std::string captureOutput(const std::function<void()>& action) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    try {
        action();
    } catch (...) {
        // The capture must be ended before rethrowing, since googletest allows one at a time.
        std::fflush(stdout);
        testing::internal::GetCapturedStdout();
        throw;
    }
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

Loaded load(const std::string& documentText) {
    TempDocument document(documentText);
    Loaded loaded;
    loaded.echo = captureOutput([&] {
        pnDocument records = pnLoadDocument(document.path(), pnLoadOptions());
        loaded.system = std::make_unique<pnSystem>(std::move(records.nodes), std::move(records.lines));
    });
    return loaded;
}

double largestImbalance(const pnSystem& system) {
    std::vector<double> balance(system.nodeCount, 0.0);
    for (int j = 0; j < system.nodeCount; ++j) balance[j] = system.nodes[j].demand;
    for (const pnLine& line : system.lines) {
        // Line ends count nodes from 1. A source with demand 25 and one outgoing flow of 25
        // balances to 0.
        balance[line.from - 1] -= line.flow;
        balance[line.to - 1] += line.flow;
    }
    double largest = 0.0;
    for (int j = 0; j < system.nodeCount; ++j)
        largest = std::max(largest, std::fabs(balance[j]));
    return largest;
}
