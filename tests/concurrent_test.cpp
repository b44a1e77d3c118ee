// Damped Newton beside the plain iteration on a thread of its own must give
// the bytes it gives after it, its report formatted on its thread or not,
// the echo and the report formatted by a team of threads or not, the plain
// iteration's work shared with a team of threads or not: on the
// public documents and on generated networks of every size the generator
// makes.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "document/loader.h"
#include "error.h"
#include "test_support.h"
#include "workers.h"

namespace fs = std::filesystem;

namespace {

// Echo and report (or failure line) of a whole run of the document; with
// prepareReport, Newton's thread may format the report as well; with a
// team, its threads share formatting the echo and the report.
std::string solve(const std::string& path, pnSystem::Fallback fallback, bool prepareReport = false,
                  pnWorkers* team = nullptr, int plainHelpers = 0) {
    return captureOutput([&] {
        try {
            pnLoadOptions options;
            options.echoLater = true;
            pnDocument document = pnLoadDocument(path.c_str(), options);
            pnSystem system(std::move(document.nodes), std::move(document.lines));
            system.fallback = fallback;
            system.prepareReport = prepareReport;
            system.formatters = team;
            system.plainHelpers = plainHelpers;
            system.checkLines();
            system.analyze([&] { document.echo.write(system.nodes, system.lines, team); });
            std::fputs(system.solverNote.c_str(), stdout);
            system.print();
        } catch (const pnError& error) {
            std::fputs(error.what(), stdout);
        }
    });
}

void expectSameBytes(const std::string& path) {
    std::string sequential = solve(path, pnSystem::Fallback::Sequential);
    EXPECT_EQ(solve(path, pnSystem::Fallback::Concurrent), sequential);
    EXPECT_EQ(solve(path, pnSystem::Fallback::Concurrent, true), sequential);
    pnWorkers team(3);
    EXPECT_EQ(solve(path, pnSystem::Fallback::Sequential, false, &team), sequential);
    EXPECT_EQ(solve(path, pnSystem::Fallback::Concurrent, true, &team), sequential);
    EXPECT_EQ(solve(path, pnSystem::Fallback::Concurrent, true, &team, 3), sequential);
    EXPECT_EQ(solve(path, pnSystem::Fallback::Concurrent, false, nullptr, pnSystem::suitedHelpers), sequential);
    EXPECT_EQ(solve(path, pnSystem::Fallback::Sequential, false, nullptr, 1), sequential);
}

class PublicDocument : public testing::TestWithParam<std::string> {};

std::vector<std::string> publicDocuments() {
    std::vector<std::string> names;
    const fs::path folder = fs::path(KALVEX_NETWORKS) / "xml";
    if (fs::is_directory(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".xml") names.push_back(entry.path().stem().string());
    if (names.empty()) names.push_back("absent");
    return names;
}

TEST_P(PublicDocument, ConcurrentFallbackGivesTheSameBytes) {
    const fs::path path = fs::path(KALVEX_NETWORKS) / "xml" / (GetParam() + ".xml");
    if (!fs::exists(path)) GTEST_SKIP() << "no public networks at " << KALVEX_NETWORKS;
    expectSameBytes(path.string());
}

INSTANTIATE_TEST_SUITE_P(Networks, PublicDocument, testing::ValuesIn(publicDocuments()),
                         [](const auto& info) { return info.param; });

TEST(GeneratedNetworks, ConcurrentFallbackGivesTheSameBytes) {
    for (const char* shape : {"city 300 1", "city 300 2", "city 300 3", "city 300 4", "city 2000 5"}) {
        SCOPED_TRACE(shape);
        TempDocument document("");
        std::string command = std::string("'") + KALVEX_GENERATE_BINARY + "' " + shape + " > '" + document.path() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        expectSameBytes(document.path());
    }
}

}  // namespace
