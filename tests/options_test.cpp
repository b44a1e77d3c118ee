// The command line: what each mistake is told, and the hint that names the
// option or keyword that was probably meant.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "did_you_mean.h"
#include "options.h"

namespace {

// The program's own name goes in front as argv[0], so a case lists just what a user would type.
// The vector is taken by value, so the insertion leaves the case's own list alone.
pnOptions parse(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "kalvex");
    return pnParseOptions(static_cast<int>(arguments.size()), arguments.data());
}

TEST(Options, MistakesAreNamedWithTheNearestChoice) {
    struct Case {
        std::vector<const char*> arguments;
        std::string problem;
    } cases[] = {
        {{"--unit", "us", "a.xml"}, "unknown option '--unit'; did you mean --units?"},
        {{"--Strict", "a.xml"}, "unknown option '--Strict'; did you mean --strict?"},
        {{"--bogus", "a.xml"}, "unknown option '--bogus'"},
        {{"--format", "jsn", "a.xml"}, "unknown format 'jsn' (report, csv, json or geojson); did you mean json?"},
        {{"--format=xml", "a.xml"}, "unknown format 'xml' (report, csv, json or geojson)"},
        {{"--units", "metric", "a.xml"}, "unknown units 'metric' (si or us)"},
        {{"--units", "uss", "a.xml"}, "unknown units 'uss' (si or us); did you mean us?"},
        {{"--map"}, "option '--map' needs a value"},
        {{"--format", "csv", "a.xml"},
         "--format csv writes two tables, PREFIX.nodes.csv and PREFIX.links.csv: give -o PREFIX"},
        {{"a.xml", "b.xml"}, ""},
    };
    // The whole problem text is compared, so a hint offered for '--bogus' or 'metric', where
    // nothing is near enough, fails too. Two input files give Usage with an empty problem.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        pnOptions options = parse(c.arguments);
        EXPECT_EQ(options.action, pnOptions::Action::Usage);
        EXPECT_EQ(options.problem, c.problem);
    }
}

TEST(Options, EditDistanceIgnoresCase) {
    EXPECT_EQ(pnEditDistance("Junction", "junction"), 0u);
    EXPECT_EQ(pnEditDistance("prvend", "PRVEnd"), 0u);
    // Two swapped neighbours cost two edits, not one: 'h' becomes 't' and 't' becomes 'h'.
    EXPECT_EQ(pnEditDistance("lenght", "length"), 2u);
    // From an empty word the distance is the other's length, here three insertions.
    EXPECT_EQ(pnEditDistance("", "abc"), 3u);
}

}  // namespace
