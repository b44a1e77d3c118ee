// The program's diagnostics on standard error: the document checks, the
// cut-off nodes of a network that cannot be balanced, the implausible
// results of one that can, and --strict.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "diagnostics/diagnostics.h"
#include "document/document_checks.h"
#include "document/loader.h"
#include "error.h"
#include "test_support.h"

namespace {

// What one run of the program left behind; runKalvex fills it and the tests compare its parts.
struct Outcome {
    std::string out;
    std::string err;  // the document's name written as DOC
    // The program's exit code, or -1 when it did not end by exiting, for example when a signal
    // stopped it.
    int status;
};

// Reads the file in one go through its stream buffer. A file that cannot be opened or is empty
// gives an empty string, so the caller can't tell the two apart.
std::string readFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs the real binary through the shell on a temporary document, with both output streams
// redirected to temporary files that are read back afterwards. The paths stand in single quotes,
// but `options` is pasted in bare, so the shell splits it into separate arguments and an empty
// string adds none.
Outcome runKalvex(const std::string& options, const std::string& documentText) {
    TempDocument document(documentText);
    TempDocument out(""), err("");
    std::string command = std::string("'") + KALVEX_BINARY + "' " + options + " '" + document.path() + "' >'" +
                          out.path() + "' 2>'" + err.path() + "'";
    // std::system returns a wait status, not the exit code, so it has to be decoded with the
    // WIFEXITED and WEXITSTATUS macros below.
    int status = std::system(command.c_str());
    Outcome run{readFile(out.path()), readFile(err.path()), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    // The temporary path is not known in advance, so each occurrence becomes DOC to let the
    // expected messages be written as constants. The search restarts from the beginning after each
    // replacement and ends once no path is left.
    for (std::size_t at; (at = run.err.find(document.path())) != std::string::npos;)
        run.err.replace(at, std::string(document.path()).size(), "DOC");
    return run;
}

// A document whose nodes start on line 3 and whose lines start on the line
// after the nodes' end tag.
std::string network(const std::string& nodes, const std::string& lines) {
    return "<network>\n<nodes>\n" + nodes + "</nodes>\n<lines>\n" + lines + "</lines>\n</network>\n";
}

// Nodes are numbered from 1 by their position, so this is node 1 when it comes first. The id
// appears in messages but is not what a line's ends refer to.
const std::string source = "<n id=\"R\" pressure=\"300000\" type=\"ConstantPressure\"/>\n";
const std::string junction = "<n id=\"J\" demand=\"-1\"/>\n";
// Its ends are positions: it joins whatever nodes come first and second in the document.
const std::string onePipe = "<l id=\"P\" diameter=\"0.1\" length=\"100\" roughness=\"1e-4\" from=\"1\" to=\"2\"/>\n";
// A pipe up to its ends, which follow as attributes.
const std::string pipeLine = "<l diameter=\"0.1\" length=\"100\" roughness=\"1e-4\" ";

// One document with the exact standard error and exit code it must produce.
struct Case {
    const char* name;
    std::string document;
    std::string err;
    int status;
};

// Compares the whole of standard error, so an additional, missing or reordered message fails the
// case. The trace names the case, since the failing lines are the same for all of them.
void expectRuns(const Case& c, const std::string& options = "") {
    SCOPED_TRACE(c.name);
    Outcome run = runKalvex(options, c.document);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
}

// `text` with the first `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // When `from` does not occur, the text comes back unchanged and nothing fails, so `from` must
    // match the constants above character for character.
    std::size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

}  // namespace

TEST(DocumentChecks, SayWhatIsWrongAndWhere) {
    // Twenty-one extra nodes, 3 to 23, each carry the same unknown attribute, one more than the
    // twenty messages of a kind that are shown. Each gets a pipe from node 2, so the network stays
    // connected and is still solved with status 0.
    std::string manyUnknown = source + junction, manyLines = onePipe;
    for (int k = 3; k <= 23; ++k) {
        manyUnknown += "<n demand=\"-1\" bogus=\"1\"/>\n";
        manyLines += pipeLine + "from=\"2\" to=\"" + std::to_string(k) + "\"/>\n";
    }
    std::string manyShown;
    for (int k = 3; k <= 22; ++k)
        manyShown += "kalvex: DOC:" + std::to_string(k + 2) + ": node " + std::to_string(k) +
                     ": unknown attribute \"bogus\" is ignored\n";
    // Two messages that appear together whenever no node holds a pressure. The misspelt node type
    // needs them too: its only source then reads as UnknownPressure, which leaves the network
    // without a fixed node.
    const std::string noFixed = "kalvex: DOC: no node is ConstantPressure: nothing holds the network's pressures\n"
                                "kalvex: DOC: the network has no fixed-pressure node: no node is ConstantPressure "
                                "or RegulatePressure\n";
    // Status 0 marks documents that are reported on but still solved, status 1 those where the run
    // fails as well. Anything inside the nodes or lines takes up a number: the comment in the
    // nodes becomes node 2 and moves J to node 3, which is why that case's pipe goes to 3 and the
    // comment itself is the node cut off. In the same way the stray x takes line number 1 and
    // moves the pipe to 2.
    const Case cases[] = {
        {"clean", network(source + junction, onePipe), "", 0},
        {"misspelt node type",
         network(replaced(source, "ConstantPressure", "ConstantPresure") + junction, onePipe),
         "kalvex: DOC:3: node 1 (id \"R\"): unknown type \"ConstantPresure\" reads as UnknownPressure; did you mean "
         "ConstantPressure?\n" + noFixed,
         1},
        {"line type in the wrong case", network(source + junction, replaced(onePipe, "/>", " type=\"pumpforward\"/>")),
         "kalvex: DOC:7: line 1 (id \"P\"): unknown type \"pumpforward\" reads as Line; did you mean PumpForward?\n",
         0},
        {"misspelt attribute", network(source + "<n id=\"J\" elevaton=\"10\" demand=\"-1\"/>\n", onePipe),
         "kalvex: DOC:4: node 2 (id \"J\"): unknown attribute \"elevaton\" is ignored; did you mean elevation?\n", 0},
        {"no length", network(source + junction, "<l diameter=\"0.1\" roughness=\"1e-4\" from=\"1\" to=\"2\"/>\n"),
         "kalvex: DOC:7: line 1: no length attribute: it takes 0, which makes the line a zero-length connection\n", 0},
        {"no diameter and no roughness", network(source + junction, "<l length=\"100\" from=\"1\" to=\"2\"/>\n"),
         "kalvex: DOC:7: line 1: no diameter attribute: it takes 0\n"
         "kalvex: DOC:7: line 1: no roughness attribute: it takes 0, so the smallest roughness applies\n",
         1},
        {"no ends", network(source + junction, "<l diameter=\"0.1\" length=\"100\" roughness=\"1e-4\"/>\n"),
         "kalvex: DOC:7: line 1: no from attribute: it takes 0, which is no node\n"
         "kalvex: DOC:7: line 1: no to attribute: it takes 0, which is no node\n",
         1},
        {"malformed numbers",
         network(source + "<n demand=\"-8,5\" elevation=\"10 m\" pressure=\"\"/>\n<n demand=\"abc\" x=\"1\" y=\"0x\"/>\n",
                 onePipe + pipeLine + "from=\"1\" to=\"3\"/>\n"),
         "kalvex: DOC:4: node 2: demand=\"-8,5\" has text after the number; it reads as -8\n"
         "kalvex: DOC:4: node 2: elevation=\"10 m\" has text after the number; it reads as 10\n"
         "kalvex: DOC:4: node 2: pressure=\"\" is empty; it reads as 0\n"
         "kalvex: DOC:5: node 3: demand=\"abc\" is not a number; it reads as 0\n"
         "kalvex: DOC:5: node 3: y=\"0x\" has text after the number; it reads as 0\n",
         0},
        {"numbers that are not finite",
         network(source + "<n demand=\"nan\"/>\n", replaced(onePipe, "diameter=\"0.1\"", "diameter=\"1e999\"")),
         "kalvex: DOC:4: node 2: demand is nan, not a finite number\n"
         "kalvex: DOC:7: line 1 (id \"P\"): diameter is inf, not a finite number\n",
         1},
        {"node number that is a word", network(source + junction, replaced(onePipe, "to=\"2\"", "to=\"abc\"")),
         "kalvex: DOC:7: line 1 (id \"P\"): to=\"abc\" is not a node number in 1..2; it reads as 0\n", 1},
        {"node number beyond the nodes", network(source + junction, replaced(onePipe, "to=\"2\"", "to=\"3\"")),
         "kalvex: DOC:7: line 1 (id \"P\"): to=\"3\" is not a node number in 1..2\n", 1},
        {"node number with a fraction", network(source + junction, replaced(onePipe, "to=\"2\"", "to=\"2.9\"")),
         "kalvex: DOC:7: line 1 (id \"P\"): to=\"2.9\" is not a node number in 1..2; it reads as 2\n", 0},
        {"node number beyond int", network(source + junction, replaced(onePipe, "to=\"2\"", "to=\"4294967298\"")),
         "kalvex: DOC:7: line 1 (id \"P\"): to=\"4294967298\" does not fit an int, so it is no node number in 1..2\n",
         1},
        {"node number below int", network(source + junction, replaced(onePipe, "from=\"1\"", "from=\"-99999999999\"")),
         "kalvex: DOC:7: line 1 (id \"P\"): from=\"-99999999999\" does not fit an int, so it is no node number in "
         "1..2\n",
         1},
        {"comment in the nodes", network(source + "<!-- J -->\n" + junction, replaced(onePipe, "to=\"2\"", "to=\"3\"")),
         "kalvex: DOC:4: node 2: a comment, not an element, yet it counts as a node with every attribute at its "
         "default\n"
         "kalvex: DOC: 1 node has no path to a fixed-pressure or regulated node; their demand totals 0 kg/s\n"
         "kalvex: DOC:4: node 2: cut off from every fixed-pressure or regulated node (demand 0 kg/s)\n",
         1},
        {"text in the lines", "<network><nodes>" + source + junction + "</nodes><lines>x" + onePipe + "</lines></network>",
         "kalvex: DOC:3: line 1: text, not an element, yet it counts as a line with every attribute at its default\n"
         "kalvex: DOC:4: line 3: text, not an element, yet it counts as a line with every attribute at its default\n",
         1},
        {"zero diameter", network(source + junction, replaced(onePipe, "diameter=\"0.1\"", "diameter=\"0\"")),
         "kalvex: DOC:7: line 1 (id \"P\"): diameter 0 is not positive\n", 1},
        {"line from a node to itself", network(source + junction, onePipe + pipeLine + "from=\"2\" to=\"2\"/>\n"),
         "kalvex: DOC:8: line 2: runs from node 2 to itself\n", 0},
        {"regulated node without a valve",
         network(source + junction + "<n pressure=\"200000\" type=\"RegulatePressure\"/>\n",
                 onePipe + pipeLine + "from=\"2\" to=\"3\"/>\n"),
         "kalvex: DOC:5: node 3: RegulatePressure, but no valve regulates it (a PRVEnd line ending here or a PRVStart "
         "line starting here)\n",
         1},
        {"valve regulating an unknown pressure",
         network(source + junction + junction, onePipe + "<l type=\"PRVEnd\" from=\"2\" to=\"3\"/>\n"),
         "kalvex: DOC:9: line 2: PRVEnd regulates its to node 3, which is UnknownPressure, not RegulatePressure\n", 1},
        {"no fixed pressure", network(junction + junction, onePipe), noFixed, 1},
        {"twenty lines of a kind, then a count", network(manyUnknown, manyLines),
         manyShown + "kalvex: DOC: 1 more unknown attributes not shown\n", 0},
    };
    for (const Case& c : cases) expectRuns(c);
}

// Nodes 3, 4 and 5 are joined to each other but not to the source, so all three must be named.
// Their demands add up to -2 - 0.5 + 0 = -2.5 kg/s, and node 5 is listed although it demands
// nothing.
TEST(CutOffNodes, NamedWhenTheNetworkCannotBeBalanced) {
    const Case twoIslands = {
        "two islands",
        network(source + junction + "<n id=\"A\" demand=\"-2\"/>\n<n id=\"B\" demand=\"-0.5\"/>\n<n id=\"C\"/>\n",
                onePipe + pipeLine + "from=\"3\" to=\"4\"/>\n" + pipeLine + "from=\"4\" to=\"5\"/>\n"),
        "kalvex: DOC: 3 nodes have no path to a fixed-pressure or regulated node; their demand totals -2.5 kg/s\n"
        "kalvex: DOC:5: node 3 (id \"A\"): cut off from every fixed-pressure or regulated node (demand -2 kg/s)\n"
        "kalvex: DOC:6: node 4 (id \"B\"): cut off from every fixed-pressure or regulated node (demand -0.5 kg/s)\n"
        "kalvex: DOC:7: node 5 (id \"C\"): cut off from every fixed-pressure or regulated node (demand 0 kg/s)\n",
        1};
    expectRuns(twoIslands);
    // The document is run again because expectRuns keeps its outcome to itself. The solver's own
    // message must still be on standard output, beside the explanation on standard error.
    Outcome run = runKalvex("", twoIslands.document);
    EXPECT_NE(run.out.find("singular matrix k=6\n"), std::string::npos);
}

// These networks can be solved, so the exit code stays 0 and the messages only point at results
// that are hard to believe.
TEST(ImplausibleResults, FlaggedAfterSolving) {
    // The figures can be checked by hand. One metre of water is 9797.17 Pa here, so -195052 Pa is
    // -19.909 m, and the valve's 400000 Pa is a head of 40.8281 m against 30.6211 m for the 300000
    // Pa upstream. A pump's diameter attribute holds its shutoff rise, hence the limit of 400000
    // Pa. In the last case 200 kg/s is 0.2 m³/s, which through the 0.00785 m² of a 0.1 m pipe
    // makes 25.5 m/s.
    const Case cases[] = {
        {"negative pressures",
         network("<n pressure=\"100000\" type=\"ConstantPressure\"/>\n<n elevation=\"20\" demand=\"-1\"/>\n"
                 "<n elevation=\"30\" demand=\"-1\"/>\n",
                 pipeLine + "from=\"1\" to=\"2\"/>\n" + pipeLine + "from=\"2\" to=\"3\"/>\n"),
         "kalvex: DOC:5: node 3: pressure -195052 Pa (-19.909 m of water) is the lowest of 2 negative pressures\n", 0},
        {"valve that adds energy",
         network("<n pressure=\"300000\" type=\"ConstantPressure\"/>\n<n pressure=\"400000\" type=\"RegulatePressure\"/>\n"
                 "<n demand=\"-1\"/>\n",
                 "<l type=\"PRVEnd\" from=\"1\" to=\"2\"/>\n" + pipeLine + "from=\"2\" to=\"3\"/>\n"),
         "kalvex: DOC:8: line 1: PRVEnd adds energy: the head it holds at node 2, 40.8281 m, is above the head 30.6211 "
         "m at node 1 upstream\n",
         0},
        {"pump driven backwards beyond its shutoff rise",
         network("<n type=\"ConstantPressure\"/>\n<n pressure=\"300000\" demand=\"-5\"/>\n"
                 "<n elevation=\"60\" type=\"ConstantPressure\"/>\n",
                 "<l diameter=\"400000\" length=\"50\" type=\"PumpReverse\" from=\"2\" to=\"1\"/>\n"
                 "<l diameter=\"0.2\" length=\"500\" roughness=\"1e-4\" from=\"2\" to=\"3\"/>\n"),
         "kalvex: DOC:8: line 1: PumpReverse runs backwards, 31.2831 kg/s against its direction; it faces a rise of "
         "556581 Pa, beyond its shutoff rise of 400000 Pa\n",
         0},
        {"velocity above 10 m/s", network(source + "<n demand=\"-200\"/>\n", onePipe),
         "kalvex: DOC:4: node 2: pressure -6.10641e+06 Pa (-623.283 m of water) is the only negative pressure\n"
         "kalvex: DOC:7: line 1 (id \"P\"): velocity 25.5 m/s is above 10 m/s\n",
         0},
    };
    for (const Case& c : cases) expectRuns(c);
}

// With --strict a document without warnings must behave exactly as without the option, while one
// warning is enough to end the run with status 1 before anything is solved.
TEST(Strict, WarningsBecomeErrors) {
    const std::string clean = network(source + junction, onePipe);
    Outcome plain = runKalvex("", clean), strict = runKalvex("--strict", clean);
    EXPECT_EQ(strict.out, plain.out);
    EXPECT_EQ(strict.err, "");
    EXPECT_EQ(strict.status, 0);

    // The warnings keep their usual wording and a line with their count follows. In the second
    // case the bad end would otherwise be reported as a line-end error on standard output; under
    // --strict the run ends before that.
    const Case cases[] = {
        {"one warning", network(source + "<n id=\"J\" elevaton=\"10\" demand=\"-1\"/>\n", onePipe),
         "kalvex: DOC:4: node 2 (id \"J\"): unknown attribute \"elevaton\" is ignored; did you mean elevation?\n"
         "kalvex: DOC: 1 warning, made errors by --strict; nothing solved\n",
         1},
        {"a bad node number stops before the line-end error",
         network(source + junction, replaced(onePipe, "to=\"2\"", "to=\"abc\"")),
         "kalvex: DOC:7: line 1 (id \"P\"): to=\"abc\" is not a node number in 1..2; it reads as 0\n"
         "kalvex: DOC: 1 warning, made errors by --strict; nothing solved\n",
         1},
    };
    for (const Case& c : cases) {
        expectRuns(c, "--strict");
        // A second run, since expectRuns does not hand back standard output, which shows how far
        // the program got.
        Outcome run = runKalvex("--strict", c.document);
        // The banner and the echo of two nodes and one line, nothing more.
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 6) << run.out;
    }
}

// 4294967298 is 2^32 + 2, so cutting it to 32 bits would give 2, a valid node, and the mistake
// would pass unnoticed. The echo must show the value held at the largest int, 2147483647, while
// the error quotes the number as written.
TEST(LineEnds, DigitsBeyondIntAreTheLineEndError) {
    Outcome run = runKalvex("", network(source + junction, replaced(onePipe, "to=\"2\"", "to=\"4294967298\"")));
    EXPECT_NE(run.out.find("From=1, To=2147483647, Type=0\nERROR: line 1: node \"4294967298\" is not in 1..2\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.status, 1);
}

namespace {

// The echo and every record's print line, as the loader makes them.
std::string loaded(const std::string& path, const pnLoadOptions& options) {
    // Declared outside the lambda so that it outlives the capture: the loader's echo is caught by
    // captureOutput, while the records are collected here and appended to the echo at the end.
    std::string records;
    std::string echo = captureOutput([&] {
        try {
            pnDocument document = pnLoadDocument(path.c_str(), options);
            for (const pnNode& node : document.nodes) node.appendTo(records);
            for (const pnLine& line : document.lines) line.appendTo(records);
        } catch (const pnError& error) {
            // The message replaces any records, so a document that fails to load is compared by
            // its echo and its error text. Two loads therefore agree only if they fail in the same
            // way.
            records = error.what();
        }
    });
    return echo + records;
}

}  // namespace

// Loads each sample document twice, once with the checks hooked in and once without, and expects
// the same echo, records or error. The checks may look at the raw records but must not alter what
// the loader makes of them.
TEST(DocumentChecks, ChangeNothingTheLoaderReads) {
    // The wording of the diagnostics is not compared here, so it is discarded. The stream is
    // handed to each pnDiagnostics and is therefore closed only after the loop.
    std::FILE* nowhere = std::fopen("/dev/null", "w");
    ASSERT_NE(nowhere, nullptr);
    int documents = 0;
    for (const char* folder : {"/tests/golden", "/tests/fuzz/corpus", "/examples"}) {
        for (const auto& entry : std::filesystem::directory_iterator(std::string(KALVEX_SOURCE_DIR) + folder)) {
            if (entry.path().extension() != ".xml") continue;
            SCOPED_TRACE(entry.path().string());
            const std::string path = entry.path().string();
            // Made anew for each document, so that no messages or counts carry over from the one
            // before.
            pnDiagnostics diagnostics(path, nowhere);
            pnDocumentChecks checks(diagnostics);
            pnLoadOptions checking;
            // The hook holds `checks` by reference, so `checks` must live as long as `checking` is
            // used for loading.
            checking.onRecord = [&checks](const pnRawRecord& record) { checks.onRecord(record); };
            EXPECT_EQ(loaded(path, checking), loaded(path, pnLoadOptions()));
            ++documents;
        }
    }
    std::fclose(nowhere);
    // Without this the test would pass without having compared anything if the folders held no
    // .xml files.
    EXPECT_GT(documents, 0);
}

// The lines element is not closed, so the XML does not parse. The misspelt attribute comes before
// that point and would give a warning if the checks reported records of a document that is later
// rejected.
TEST(DocumentChecks, SayNothingOfADocumentThatCannotBeRead) {
    Outcome run = runKalvex("", "<network><nodes><n elevaton=\"1\"/>\n<n/></nodes>\n<lines>\n</network>\n");
    EXPECT_EQ(run.out, "Kalvex 0.2.1\nXML Error");
    EXPECT_EQ(run.err.find("elevaton"), std::string::npos) << run.err;
    EXPECT_EQ(run.status, 1);
}
