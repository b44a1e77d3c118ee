#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <streambuf>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>
#include <sstream>
#include <string>

#include "importer.h"
#include "kalvex_document.h"
#include "test_support.h"

namespace {

struct Conversion {
    bool ok;
    std::string document;
    std::string errors;    // one per line
    std::string warnings;  // one per line
};

Conversion convert(const std::string& model, pnImporter::Options options = {}) {
    pnImporter importer(options);
    std::istringstream in(model);
    Conversion c;
    c.ok = importer.convert(in);
    std::ostringstream out;
    importer.writeDocument(out);
    c.document = out.str();
    for (const std::string& e : importer.errors()) c.errors += e + "\n";
    for (const std::string& w : importer.warnings()) c.warnings += w + "\n";
    return c;
}

// Two junctions fed from a reservoir, in SI units, with sections to add.
std::string model(const std::string& extra, const std::string& options = "Units LPS\nHeadloss D-W") {
    return "[JUNCTIONS]\n J1 10 2\n J2 5 1\n[RESERVOIRS]\n R1 50\n[PIPES]\n P1 R1 J1 100 200 0.1\n"
           " P2 J1 J2 100 150 0.1\n" +
           extra + "\n[OPTIONS]\n" + options + "\n[END]\n";
}

TEST(Import, NumbersSurviveTheRoundTrip) {
    for (double v : {0.1, 1.0 / 3.0, 216.40800000000002, -2.5e-300, 6.02214076e23, 0.0})
        EXPECT_EQ(std::atof(kalvexNumber(v).c_str()), v) << kalvexNumber(v);
    EXPECT_EQ(kalvexNumber(0.1), "0.1");
}

TEST(Import, UnitsBecomeSI) {
    struct Case {
        const char* name;
        std::string model;
        std::string expected;  // a line of the document
    } cases[] = {
        {"US lengths and flows",
         "[JUNCTIONS]\n J1 100 448.831\n[RESERVOIRS]\n R1 200\n[PIPES]\n P1 R1 J1 1000 12 0.5\n"
         "[OPTIONS]\n UNITS GPM\n HEADLOSS D-W\n",
         "<node id=\"J1\" elevation=\"30.48\" pressure=\"0\" demand=\"-28.317\" type=\"UnknownPressure\"/>"},
        {"US pipe", "[JUNCTIONS]\n J1 100 1\n[RESERVOIRS]\n R1 200\n[PIPES]\n P1 R1 J1 1000 12 0.5\n"
                    "[OPTIONS]\n UNITS CFS\n HEADLOSS D-W\n",
         "<line id=\"P1\" diameter=\"0.30479999999999996\" length=\"304.8\" roughness=\"0.0001524\" from=\"2\" to=\"1\" "
         "type=\"Line\"/>"},
        {"cubic metres per hour", "[JUNCTIONS]\n J1 1 101.94\n[RESERVOIRS]\n R1 2\n[PIPES]\n P1 R1 J1 1 100 1\n"
                                  "[OPTIONS]\n Units CMH\n Headloss D-W\n",
         "demand=\"-28.317000000000004\""},
        {"cubic metres per second", "[JUNCTIONS]\n J1 1 0.028317\n[RESERVOIRS]\n R1 2\n[PIPES]\n P1 R1 J1 1 100 1\n"
                                    "[OPTIONS]\n Units CMS\n Headloss D-W\n",
         "demand=\"-28.317\""},
        {"SI pipe", model(""),
         "<line id=\"P2\" diameter=\"0.15\" length=\"100\" roughness=\"0.0001\" from=\"1\" to=\"2\" type=\"Line\"/>"},
        {"reservoir at its water surface", model(""),
         "<node id=\"R1\" elevation=\"50\" pressure=\"0\" demand=\"0\" type=\"ConstantPressure\"/>"},
        {"tank at its initial level", model("[TANKS]\n T1 40 3.5 0 6 10 0\n[PIPES]\n P3 J2 T1 50 100 0.1"),
         "<node id=\"T1\" elevation=\"43.5\" pressure=\"0\" demand=\"0\" type=\"ConstantPressure\"/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Conversion result = convert(c.model);
        EXPECT_TRUE(result.ok) << result.errors;
        EXPECT_NE(result.document.find(c.expected), std::string::npos) << result.document;
    }
}

TEST(Import, DemandsAtTimeZero) {
    struct Case {
        const char* name;
        std::string extra, options;
        std::string j1Demand, j2Demand;
    } cases[] = {
        {"own patterns and the multiplier", "[PATTERNS]\n p 0.5 2\n[JUNCTIONS]\n J3 0 4 p\n[PIPES]\n P3 J2 J3 1 100 1",
         "Units LPS\nHeadloss D-W\nDemand Multiplier 3", "-6", "-3"},
        {"the default pattern", "[PATTERNS]\n 1 0.5\n", "Units LPS\nHeadloss D-W", "-1", "-0.5"},
        {"a named default pattern", "[PATTERNS]\n base 2\n", "Units LPS\nHeadloss D-W\nPattern base", "-4", "-2"},
        {"[DEMANDS] replace the junction's own", "[DEMANDS]\n J1 3\n J1 1.5 p\n[PATTERNS]\n p 2",
         "Units LPS\nHeadloss D-W", "-6", "-1"},
        {"the pattern start picks the period",
         "[PATTERNS]\n 1 1 2\n 1 3 4\n[TIMES]\n Pattern Timestep 0:30\n Pattern Start 1:00", "Units LPS\nHeadloss D-W",
         "-6", "-3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Conversion result = convert(model(c.extra, c.options));
        EXPECT_TRUE(result.ok) << result.errors;
        EXPECT_NE(result.document.find("id=\"J1\" elevation=\"10\" pressure=\"0\" demand=\"" + c.j1Demand + "\""),
                  std::string::npos)
            << result.document;
        EXPECT_NE(result.document.find("id=\"J2\" elevation=\"5\" pressure=\"0\" demand=\"" + c.j2Demand + "\""),
                  std::string::npos)
            << result.document;
    }
}

TEST(Import, EveryKindOfLink) {
    struct Case {
        const char* name;
        std::string extra;
        std::string expected;  // lines of the document, or a warning
    } cases[] = {
        {"minor loss through an extra node", "[PIPES]\n P3 J2 J1 10 100 0.1 2.5",
         "<node id=\"P3#minor\" elevation=\"10\" pressure=\"0\" demand=\"0\" type=\"UnknownPressure\"/>"},
        {"minor loss node where its pipe ends", "[PIPES]\n P3 J2 J1 10 100 0.1 2.5\n[COORDINATES]\n J1 3 4\n J2 7 8",
         "<node id=\"P3#minor\" x=\"3\" y=\"4\" elevation=\"10\""},
        {"minor loss line", "[PIPES]\n P3 J2 J1 10 100 0.1 2.5",
         "<line id=\"P3#minor\" diameter=\"0.1\" length=\"-2.5\" roughness=\"0\" from=\"4\" to=\"1\" type=\"Line\"/>"},
        {"one-point pump curve", "[PUMPS]\n PU1 R1 J1 HEAD C\n[CURVES]\n C 10 30",
         "<line id=\"PU1\" diameter=\"392400\" length=\"20\" roughness=\"0\" from=\"3\" to=\"1\" type=\"PumpForward\" "
         "exponent=\"2\"/>"},
        {"three-point pump curve", "[PUMPS]\n PU1 R1 J1 HEAD C\n[CURVES]\n C 0 40\n C 10 30\n C 20 0",  // H = 40 - 0.1 Q^2
         "diameter=\"392400\" length=\"20\" roughness=\"0\" from=\"3\" to=\"1\" type=\"PumpForward\" exponent=\"2\""},
        {"many-point pump curve is warned about", "[PUMPS]\n PU1 R1 J1 HEAD C\n[CURVES]\n C 0 40\n C 5 38\n C 10 30\n C 20 1",
         "curve 'C' of 4 points is fitted by least squares"},
        {"PRV", "[VALVES]\n V1 J1 J2 100 PRV 20 0",
         "<node id=\"J2\" elevation=\"5\" pressure=\"196200\" demand=\"-1\" type=\"RegulatePressure\"/>"},
        {"PRV line", "[VALVES]\n V1 J1 J2 100 PRV 20 0",
         "<line id=\"V1\" diameter=\"0\" length=\"0\" roughness=\"0\" from=\"1\" to=\"2\" type=\"PRVEnd\"/>"},
        {"PSV", "[VALVES]\n V1 J1 J2 100 PSV 20 0",
         "<line id=\"V1\" diameter=\"0\" length=\"0\" roughness=\"0\" from=\"1\" to=\"2\" type=\"PRVStart\"/>"},
        {"TCV", "[VALVES]\n V1 J1 J2 100 TCV 7 0",
         "<line id=\"V1\" diameter=\"0.1\" length=\"-7\" roughness=\"0\" from=\"1\" to=\"2\" type=\"Line\"/>"},
        {"valve held open", "[VALVES]\n V1 J1 J2 100 PRV 20 0\n[STATUS]\n V1 Open",
         "<line id=\"V1\" diameter=\"0.1\" length=\"-0.1\" roughness=\"0\" from=\"1\" to=\"2\" type=\"Line\"/>"},
        {"check valve", "[PIPES]\n P3 J2 J1 10 100 0.1 0 CV", "1 check-valve pipes are imported as plain pipes"},
        {"closed pipe", "[PIPES]\n P3 J2 J1 10 100 0.1 0 Closed", "1 closed links are left out"},
        {"closed by status", "[PIPES]\n P3 J2 J1 10 100 0.1\n[STATUS]\n P3 Closed", "1 closed links are left out"},
        {"closed by a control at time 0", "[PIPES]\n P3 J2 J1 10 100 0.1\n[CONTROLS]\n LINK P3 CLOSED AT TIME 0",
         "1 closed links are left out"},
        {"lossy valve", "[VALVES]\n V1 J1 J2 100 FCV 5 0", "1 valves are imported as open 1 m pipes: V1"},
        {"Hazen-Williams pipes", "", "2 H-W pipes got the Darcy-Weisbach roughness of equal head loss at 1 m/s"},
        {"unknown section", "[QUALITY]\n J1 0.5", "1 sections are not imported: [QUALITY] (line 9)"},
        {"cut-off node", "[JUNCTIONS]\n J9 0 1",
         "1 nodes without a path to a reservoir or tank are left out, with 1 kg/s of demand: J9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pnImporter::Options options;
        options.resolve = false;
        options.lossy = true;
        bool hazenWilliams = std::string(c.name) == "Hazen-Williams pipes";
        Conversion result = convert(model(c.extra, hazenWilliams ? "Units LPS" : "Units LPS\nHeadloss D-W"), options);
        EXPECT_TRUE(result.ok) << result.errors;
        EXPECT_TRUE(result.document.find(c.expected) != std::string::npos ||
                    result.warnings.find(c.expected) != std::string::npos)
            << result.document << result.warnings;
    }
}

TEST(Import, HazenWilliamsRoughnessGivesTheSameHeadLoss) {
    // At the reference velocity the Colebrook-White loss of the equivalent
    // roughness equals the Hazen-Williams loss: C = 130, D = 0.3 m, 1 m/s.
    Conversion result = convert("[JUNCTIONS]\n J1 0 0\n[RESERVOIRS]\n R1 10\n[PIPES]\n P1 R1 J1 1000 300 130\n"
                                "[OPTIONS]\n Units LPS\n Headloss H-W\n");
    ASSERT_TRUE(result.ok) << result.errors;
    size_t at = result.document.find("roughness=\"") + 11;
    double roughness = std::atof(result.document.c_str() + at);
    double D = 0.3, v = 1.0, Q = v * M_PI * D * D / 4;
    double hazenWilliams = 10.67 * 1000 * std::pow(Q, 1.852) / (std::pow(130.0, 1.852) * std::pow(D, 4.871));
    double reynoldsRoot = 0;  // Re * sqrt(lambda), from Colebrook at that roughness
    double lambda = 0.02;
    for (int i = 0; i < 100; ++i) {
        reynoldsRoot = v * D / static_cast<double>(pnFluid().viscosity) * std::sqrt(lambda);
        double y = -2.0 * std::log10(roughness / (3.7100000381469727 * D) + 2.51 / reynoldsRoot);
        lambda = 1.0 / (y * y);
    }
    double darcyWeisbach = lambda * 1000 / D * v * v / (2 * 9.81);
    EXPECT_NEAR(darcyWeisbach, hazenWilliams, 1e-9 * hazenWilliams);
}

TEST(Import, ErrorsNameSectionIdAndLine) {
    struct Case {
        const char* name;
        std::string extra;
        std::string error;
    } cases[] = {
        {"bad number", "[PIPES]\n P3 J2 J1 ten 100 0.1", "[PIPES] P3: 'ten' is not a number"},
        {"missing fields", "[PIPES]\n P3 J2 J1", "[PIPES] P3: expected ID, two nodes, length, diameter and roughness"},
        {"undefined node", "[PIPES]\n P3 J2 J7 10 100 0.1", "[PIPES] P3: node 'J7' is not defined"},
        {"duplicate ID", "[JUNCTIONS]\n J1 3", "[JUNCTIONS] J1: the ID is defined twice"},
        {"unresolved FCV", "[VALVES]\n V1 J1 J2 100 FCV 5 0",
         "[VALVES] V1: FCV valves cannot be represented unresolved"},
        {"unresolved constant-power pump", "[PUMPS]\n PU1 R1 J1 POWER 5",
         "[PUMPS] PU1: a constant-power pump needs its operating point"},
        {"unresolved EPANET 1 power pump", "[PUMPS]\n PU1 R1 J1 5",
         "[PUMPS] PU1: a constant-power pump needs its operating point"},
        {"undefined curve", "[PUMPS]\n PU1 R1 J1 HEAD X", "[PUMPS] PU1: head curve 'X' is not defined"},
        {"undefined pattern", "[JUNCTIONS]\n J3 0 1 nope\n[PIPES]\n P3 J2 J3 1 100 1",
         "[JUNCTIONS] J3: pattern 'nope' is not defined"},
        {"PRV into a reservoir", "[VALVES]\n V1 J1 R1 100 PRV 20 0",
         "[VALVES] V1: a PRV cannot regulate reservoir or tank 'R1'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pnImporter::Options options;
        options.resolve = std::string(c.name).rfind("unresolved", 0) != 0;
        Conversion result = convert(model(c.extra), options);
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.errors.find(c.error), std::string::npos) << result.errors;
        EXPECT_EQ(result.errors.rfind("line ", 0), 0u) << result.errors;
    }
    Conversion located = convert(model("[PIPES]\n P3 J2 J1 ten 100 0.1"));
    EXPECT_NE(located.errors.find("line 10: [PIPES] P3"), std::string::npos) << located.errors;
}

TEST(Import, IdsBecomeValidXml) {
    // UTF-8 stays, a Latin-1 byte becomes its character, control characters
    // are refused.
    Conversion result = convert(model("[JUNCTIONS]\n J\xc3\xa4 0 1\n J\xe4 0 1\n[PIPES]\n P3 J2 J\xc3\xa4 1 100 1\n"
                                      " P4 J2 J\xe4 1 100 1"));
    ASSERT_TRUE(result.ok) << result.errors;
    EXPECT_EQ(load(result.document).system->nodeCount, 5);
    size_t first = result.document.find("id=\"J\xc3\xa4\"");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(result.document.find("id=\"J\xc3\xa4\"", first + 1), std::string::npos);
    Conversion control = convert(model("[JUNCTIONS]\n J\x01 0 1"));
    EXPECT_FALSE(control.ok);
    EXPECT_NE(control.errors.find("line 10: the line holds a control character"), std::string::npos) << control.errors;
}

TEST(Import, ValveStatesFromTheSolution) {
    struct Case {
        const char* name;
        std::string model;
        std::string warning;
        std::string expected;  // in the document
        std::string absent;    // not in the document
    } cases[] = {
        {"check valve against a higher reservoir closes",
         "[JUNCTIONS]\n J1 0 1\n[RESERVOIRS]\n R1 50\n R2 60\n[PIPES]\n P1 R1 J1 100 200 0.1\n"
         " P2 J1 R2 100 200 0.1 0 CV\n",
         "1 check valves closed, 0 PRV/PSV closed, 0 open", "id=\"P1\"", "id=\"P2\""},
        {"check valve in its direction stays",
         "[JUNCTIONS]\n J1 0 1\n[RESERVOIRS]\n R1 50\n[PIPES]\n P1 R1 J1 100 200 0.1 0 CV\n",
         "0 check valves closed", "id=\"P1\"", "RegulatePressure"},
        {"PRV below its setting opens",
         "[JUNCTIONS]\n J1 0 1\n J2 0 1\n[RESERVOIRS]\n R1 30\n[PIPES]\n P1 R1 J1 100 200 0.1\n"
         "[VALVES]\n V1 J1 J2 150 PRV 50 0\n",
         "0 PRV/PSV closed, 1 open as fittings",
         "<line id=\"V1\" diameter=\"0.15\" length=\"-0.1\" roughness=\"0\" from=\"1\" to=\"2\" type=\"Line\"/>",
         "RegulatePressure"},
        {"PRV facing a higher downstream head closes",
         "[JUNCTIONS]\n J1 0 1\n J2 0 1\n[RESERVOIRS]\n R1 60\n R2 100\n[PIPES]\n P1 R1 J1 100 200 0.1\n"
         " P2 R2 J2 100 200 0.1\n[VALVES]\n V1 J1 J2 150 PRV 20 0\n",
         "1 PRV/PSV closed", "id=\"P2\"", "id=\"V1\""},
        {"PRV that can hold its pressure regulates",
         "[JUNCTIONS]\n J1 0 1\n J2 0 1\n[RESERVOIRS]\n R1 60\n[PIPES]\n P1 R1 J1 100 200 0.1\n"
         "[VALVES]\n V1 J1 J2 150 PRV 20 0\n",
         "0 PRV/PSV closed, 0 open", "type=\"PRVEnd\"", "id=\"V1\" diameter=\"0.15\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Conversion result = convert(c.model + "[OPTIONS]\n Units LPS\n Headloss D-W\n");
        ASSERT_TRUE(result.ok) << result.errors;
        EXPECT_NE(result.warnings.find(c.warning), std::string::npos) << result.warnings;
        EXPECT_NE(result.document.find(c.expected), std::string::npos) << result.document;
        EXPECT_EQ(result.document.find(c.absent), std::string::npos) << result.document;
    }
}

TEST(Import, ValvesFeedOnlyTheirDownstreamEnd) {
    // J2 hangs upstream of a PRV alone: nothing can feed it, so it is left
    // out with the valve, and the valve's node is no longer held.
    Conversion result = convert(model("[JUNCTIONS]\n J3 0 1\n[VALVES]\n V1 J3 J2 100 PRV 20 0"));
    ASSERT_TRUE(result.ok) << result.errors;
    EXPECT_NE(result.warnings.find("1 nodes without a path to a reservoir or tank are left out, with 1 kg/s of demand: J3"),
              std::string::npos)
        << result.warnings;
    EXPECT_EQ(result.document.find("RegulatePressure"), std::string::npos) << result.document;
    EXPECT_EQ(result.document.find("id=\"V1\""), std::string::npos) << result.document;
}

TEST(Import, ModelsEpanetCannotSolveAreRefused) {
    struct Case {
        const char* name;
        std::string model;
        std::string error;
    } cases[] = {
        {"empty", "", "the model has no junction"},
        {"no source", "[JUNCTIONS]\n J1 0 1\n J2 0 1\n[PIPES]\n P1 J1 J2 100 100 0.1\n", "the model has no reservoir or tank"},
        {"no junction", "[RESERVOIRS]\n R1 10\n", "the model has no junction"},
        {"every junction cut off", "[JUNCTIONS]\n J1 0 1\n J2 0 1\n[RESERVOIRS]\n R1 10\n[PIPES]\n P1 J1 J2 100 100 0.1\n",
         "no junction has a path to a reservoir or tank"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool resolve : {false, true}) {
            pnImporter::Options options;
            options.resolve = resolve;
            Conversion result = convert(c.model, options);
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(result.errors, c.error + "\n");
        }
    }
}

TEST(Import, InputFormsEpanetAccepts) {
    // Sections by their first four letters in any case, tabs, CRLF, comments,
    // IDs with markup characters, and everything after [END] ignored.
    Conversion result = convert(
        "[junctions]\r\n J<1>&\t10\t2 ;comment\r\n[RESERVOIRS]\r\n R1 50\r\n[PIPE]\r\n P1 R1 J<1>& 100 200 0.1\r\n"
        "[OPTIONS]\r\nUnits LPS\r\nHeadloss D-W\r\n[END]\r\n[PIPES]\r\n junk\r\n");
    ASSERT_TRUE(result.ok) << result.errors;
    EXPECT_NE(result.document.find("id=\"J&lt;1&gt;&amp;\" elevation=\"10\""), std::string::npos) << result.document;
    Loaded loaded = load(result.document);
    EXPECT_EQ(loaded.system->nodeCount, 2);
    EXPECT_EQ(loaded.system->lineCount, 1);
    EXPECT_EQ(loaded.system->nodes[0].demand, -2.0);
}

}  // namespace

namespace {

// The importer and the solver together on a small looped model with a pump,
// a tank and a PRV zone: every node balances, the head falls along each
// pipe in the direction of its flow, the pump sits on its curve and the
// valve holds its pressure.
TEST(ImportAndSolve, LoopedModelKeepsThePhysics) {
    const std::string document = testing::TempDir() + "kalvex-looped.xml";
    std::string command = std::string("'") + KALVEX_IMPORT_BINARY + "' '" + KALVEX_SOURCE_DIR +
                          "/tests/inp/looped.inp' -o '" + document + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    FILE* pipe = popen((std::string("'") + KALVEX_BINARY + "' '" + document + "'").c_str(), "r");
    std::vector<std::string> report;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) report.push_back(line);
    ASSERT_EQ(pclose(pipe), 0);

    std::ifstream file(document);
    Loaded loaded = load(std::string(std::istreambuf_iterator<char>(file), {}));
    std::remove(document.c_str());
    pnSystem& s = *loaded.system;
    const size_t total = static_cast<size_t>(s.nodeCount + s.lineCount);
    ASSERT_GE(report.size(), total);
    report.erase(report.begin(), report.end() - total);
    for (int j = 0; j < s.nodeCount; ++j)
        ASSERT_EQ(std::sscanf(report[j].c_str(), "p=%lf, Demand=%lf", &s.nodes[j].pressure, &s.nodes[j].demand), 2);
    for (int i = 0; i < s.lineCount; ++i)
        ASSERT_EQ(std::sscanf(report[s.nodeCount + i].c_str(), "DN=%*f, Length=%*f, Flow=%lf", &s.lines[i].flow), 1);

    EXPECT_LE(largestImbalance(s), 0.001 + 1e-6 * s.nodeCount);  // printed to six decimals
    for (const pnLine& l : s.lines) {
        const pnNode& from = s.nodes[l.from - 1];
        const pnNode& to = s.nodes[l.to - 1];
        double elevationDrive = staticDrive(s.fluid, pnLine(0, 0, 0, l.from, l.to, Line), from.elevation, to.elevation);
        double rise = (to.pressure - from.pressure) + elevationDrive;  // Pa, toward `to`
        if (l.type == Line && std::fabs(l.flow) > 1e-3) {
            EXPECT_LT(rise * l.flow, 0.0) << "flow " << l.flow << " against the head";
        } else if (l.type == PumpForward) {
            EXPECT_NEAR(l.flow, l.length * std::pow((l.diameter - rise) / l.diameter, 1.0 / l.exponent), 1e-5);
        }
    }
    for (const pnNode& n : s.nodes) {
        if (n.type == RegulatePressure) {
            EXPECT_EQ(n.pressure, 25 * 9810.0);
        }
    }
}

int exitStatus(const std::string& arguments) {
    int status = std::system((std::string("'") + KALVEX_IMPORT_BINARY + "' " + arguments + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ImportCommand, ExitStatusAndNoPartialOutput) {
    const std::string model = std::string("'") + KALVEX_SOURCE_DIR + "/tests/inp/looped.inp'";
    const std::string output = testing::TempDir() + "kalvex-import-out.xml";
    EXPECT_EQ(exitStatus(""), 2);
    EXPECT_EQ(exitStatus("--frobnicate " + model), 2);
    EXPECT_EQ(exitStatus("--help"), 0);
    EXPECT_EQ(exitStatus("--version"), 0);
    EXPECT_EQ(exitStatus("does-not-exist.inp"), 1);
    TempDocument broken("[JUNCTIONS]\n J1 x\n");
    EXPECT_EQ(exitStatus(std::string(broken.path()) + " -o '" + output + "'"), 1);
    EXPECT_FALSE(std::ifstream(output).good());
    EXPECT_FALSE(std::ifstream(output + ".partial").good());
    EXPECT_EQ(exitStatus(model + " -o '" + output + "'"), 0);
    EXPECT_TRUE(std::ifstream(output).good());
    EXPECT_EQ(exitStatus("--resolve-valves " + model + " -o '" + output + "'"), 0);
    EXPECT_EQ(exitStatus("--no-resolve --lossy " + model + " -o '" + output + "'"), 0);
    std::remove(output.c_str());
}

}  // namespace

namespace {

// A converted model solved in process, read by the ids of its document.
struct Solved {
    std::map<std::string, int> node, line;  // id -> index in the system's tables
    std::unique_ptr<pnSystem> system;
    std::string warnings;
};

Solved solveImported(const std::string& model) {
    Conversion c = convert(model);
    Solved s;
    s.warnings = c.warnings;
    EXPECT_TRUE(c.ok) << c.errors;
    if (!c.ok) return s;
    for (const char* element : {"<node id=\"", "<line id=\""}) {
        std::map<std::string, int>& index = element[1] == 'n' ? s.node : s.line;
        for (size_t at = c.document.find(element); at != std::string::npos; at = c.document.find(element, at + 1)) {
            const size_t start = at + std::strlen(element);
            index[c.document.substr(start, c.document.find('"', start) - start)] = static_cast<int>(index.size());
        }
    }
    s.system = std::move(load(c.document).system);
    captureOutput([&] { s.system->analyze(); });
    return s;
}

// One fixture per kind of EPANET element, against EPANET 2.2's figures for
// it: heads (m) within 0.1 m (the air-density correction of 50 m of water
// and the friction laws), flows and demands (L/s) within 1%.
TEST(ImportFixtures, EveryElementAsEpanetSolvesIt) {
    struct Figure {
        char what;  // H: head of a node, Q: flow of a line, D: demand drawn at a node
        const char* id;
        double epanet;
    };
    struct Case {
        const char* name;
        std::string sections, options;
        std::vector<Figure> figures;
        const char* warning;  // names the element, or ""
    } cases[] = {
        {"pump speed", "[PUMPS]\n PU1 R0 J1 HEAD C SPEED 0.8\n", "", {{'Q', "PU1", 54.46}, {'H', "J1", 40.18}}, ""},
        {"pump speed in [STATUS]", "[PUMPS]\n PU1 R0 J1 HEAD C\n[STATUS]\n PU1 0.8\n", "", {{'Q', "PU1", 54.46}}, ""},
        {"pump speed by a control at time 0", "[PUMPS]\n PU1 R0 J1 HEAD C\n[CONTROLS]\n LINK PU1 0.8 AT TIME 0\n", "",
         {{'Q', "PU1", 54.46}}, ""},
        {"pump pattern", "[PUMPS]\n PU1 R0 J1 HEAD C PATTERN pp\n[PATTERNS]\n pp 0.8 1\n", "", {{'Q', "PU1", 54.46}}, ""},
        {"pump that cannot deliver its head", "[PUMPS]\n PU1 R0 J1 HEAD C15\n[JUNCTIONS]\n J5 0 5\n[PIPES]\n P5 J1 J5 1 300 0.1\n",
         "", {{'H', "J1", 40.00}, {'Q', "P1", -5.00}}, "1 pumps cannot deliver the rise they face and are left out"},
        {"constant-power pump", "[PUMPS]\n PU1 R0 J1 POWER 20\n", "", {{'Q', "PU1", 67.41}, {'H', "J1", 40.27}},
         "1 constant-power pumps are written as the pump curve through their operating point: PU1"},
        {"PRV closed by EPANET's first trial, its constant-power pump idle",
         "[JUNCTIONS]\n J8 0 0\n J9 0 20\n[PIPES]\n P9 J2 J9 5000 300 0.1\n[PUMPS]\n PU1 R0 J8 POWER 5\n"
         "[VALVES]\n V1 J8 J9 300 PRV 60 0\n",
         "", {{'H', "J9", 48.60}, {'Q', "P9", 20.00}},
         "1 constant-power pumps carry no flow, with nowhere to deliver to, and are left out, as EPANET leaves them idle: PU1"},
        {"full tank: it feeds, its pump into it is closed",
         "[TANKS]\n T1 0 60 0 60 10\n[PIPES]\n P4 J2 J4 100 300 0.1\n P5 T1 J4 100 300 0.1\n[PUMPS]\n PU2 J4 T1 HEAD C\n", "",
         {{'Q', "P5", 273.33}, {'H', "J4", 55.95}},
         "1 links would fill a full tank or drain an empty one and are left out, as EPANET closes them: PU2"},
        {"empty tank gives no water", "[TANKS]\n T2 60 0 0 10 10\n[PIPES]\n P4 J2 J4 100 300 0.1\n P5 T2 J4 100 300 0.1\n",
         "", {{'Q', "P4", 40.00}, {'H', "J4", 49.80}},
         "1 links would fill a full tank or drain an empty one and are left out, as EPANET closes them: P5"},
        {"active FCV", "[VALVES]\n V1 J2 J3 200 FCV 30 0\n", "", {{'D', "J2", 30.00}, {'H', "J2", 49.94}, {'H', "J3", 20.06}},
         "1 FCVs hold their flow and are written as that demand at their two ends (exact while active): V1"},
        {"open FCV", "[VALVES]\n V1 J2 J3 200 FCV 3000 5\n", "", {{'Q', "V1", 286.13}, {'H', "J2", 45.56}},
         "1 FCVs cannot reach their flow and are written open, as fittings: V1"},
        {"active PBV", "[VALVES]\n V1 J2 J4 200 PBV 10 0\n", "", {{'Q', "V1", 40.00}, {'H', "J4", 39.90}},
         "1 PBVs are written as the fitting of their pressure drop at the operating flow: V1"},
        {"GPV", "[VALVES]\n V1 J2 J4 200 GPV G 0\n", "", {{'Q', "V1", 40.00}, {'H', "J4", 41.90}},
         "1 GPVs are written as the fitting through their head-loss curve at the operating flow: V1"},
        {"GPV set open", "[VALVES]\n V1 J2 J4 200 GPV G 0\n[STATUS]\n V1 OPEN\n", "", {{'H', "J4", 41.90}}, ""},
        {"TCV", "[VALVES]\n V1 J2 J4 200 TCV 50 0\n", "", {{'Q', "V1", 40.00}, {'H', "J4", 45.77}}, ""},
        {"TCV set open", "[VALVES]\n V1 J2 J4 200 TCV 50 0\n[STATUS]\n V1 OPEN\n", "", {{'H', "J4", 49.90}}, ""},
        {"PBV set closed", "[VALVES]\n V1 J2 J4 200 PBV 10 0\n[STATUS]\n V1 CLOSED\n[PIPES]\n P4 R1 J4 100 300 0.1\n", "",
         {{'Q', "P4", 40.00}}, "1 closed links are left out"},
        {"emitter", "[EMITTERS]\n J6 5\n", "", {{'D', "J6", 43.92}, {'H', "J6", 46.01}},
         "1 emitters are written as the demand they draw at the solved pressure: J6"},
        {"emitter exponent", "[EMITTERS]\n J6 5\n", " Emitter Exponent 0.8\n", {{'D', "J6", 92.00}, {'H', "J6", 33.00}}, ""},
        {"pressure-driven demand", "[JUNCTIONS]\n J7 0 100\n[PIPES]\n P7 R1 J7 300 200 0.1\n",
         " Demand Model PDA\n Minimum Pressure 5\n Required Pressure 60\n", {{'D', "J7", 80.90}, {'H', "J7", 41.00}},
         "2 pressure-driven demands are written as the demand drawn at the solved pressure: J6 J7"},
    };
    // The parts each case may use: a pump lifting from R0 to R2 through J1;
    // J2 fed from R1 with J3 draining to R2; J4 drawing 40 L/s; J6 drawing
    // 10 L/s through a 150 mm pipe.
    const std::string base =
        "[RESERVOIRS]\n R1 50\n R0 10\n R2 40\n R3 20\n[JUNCTIONS]\n J1 0 0\n J2 0 0\n J3 0 0\n J4 0 40\n J6 0 10\n"
        "[PIPES]\n P1 J1 R2 100 300 0.1\n P2 R1 J2 100 300 0.1\n P3 J3 R3 100 300 0.1\n P6 R1 J6 100 150 0.1\n"
        "[CURVES]\n C 100 40\n C15 100 15\n G 0 0\n G 100 20\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Parts a case does not use are cut off or idle; J4 has its own feed
        // only through the case's valve.
        std::string model = base + c.sections + "[OPTIONS]\n Units LPS\n Headloss D-W\n" + c.options;
        if (c.sections.find("J4") == std::string::npos) model.replace(model.find(" J4 0 40"), 8, " J4 0 0");
        if (c.sections.find("PU1") == std::string::npos) model += "[PIPES]\n P0 R0 J1 1 300 0.1\n";
        Solved s = solveImported(model);
        ASSERT_TRUE(s.system);
        EXPECT_NE(s.warnings.find(c.warning), std::string::npos) << s.warnings;
        for (const Figure& f : c.figures) {
            SCOPED_TRACE(f.id);
            if (f.what == 'Q') {
                ASSERT_TRUE(s.line.count(f.id));
                EXPECT_NEAR(s.system->lines[s.line[f.id]].flow, f.epanet, 0.01 * std::fabs(f.epanet));
                continue;
            }
            ASSERT_TRUE(s.node.count(f.id));
            const pnNode& node = s.system->nodes[s.node[f.id]];
            if (f.what == 'H')
                EXPECT_NEAR(node.elevation + node.pressure / 9810.0, f.epanet, 0.1);
            else
                EXPECT_NEAR(-node.demand, f.epanet, 0.01 * f.epanet);
        }
    }
}

// The affinity laws exactly: a pump at speed 0.8 is the same pump line as
// the pump whose curve is scaled (flows by 0.8, heads by 0.64) at speed 1.
TEST(ImportFixtures, SpeedIsTheAffinityLaw) {
    auto pumpLine = [](const std::string& pump, const std::string& curve) {
        Conversion c = convert("[RESERVOIRS]\n R0 10\n R2 40\n[JUNCTIONS]\n J1 0 0\n[PIPES]\n P1 J1 R2 100 300 0.1\n"
                               "[PUMPS]\n" + pump + "\n[CURVES]\n" + curve + "[OPTIONS]\n Units LPS\n Headloss D-W\n");
        EXPECT_TRUE(c.ok) << c.errors;
        Loaded loaded = load(c.document);
        return loaded.system->lines.back();
    };
    for (const char* curve : {" C 100 40\n", " C 0 60\n C 100 40\n C 150 10\n"}) {
        SCOPED_TRACE(curve);
        std::string scaled;
        std::istringstream points(curve);
        for (std::string id; points >> id;) {
            double q, h;
            points >> q >> h;
            scaled += " C " + kalvexNumber(0.8 * q) + " " + kalvexNumber(0.64 * h) + "\n";
        }
        pnLine atSpeed = pumpLine(" PU1 R0 J1 HEAD C SPEED 0.8", curve);
        pnLine ofScaledCurve = pumpLine(" PU1 R0 J1 HEAD C", scaled);
        EXPECT_EQ(atSpeed.type, PumpForward);
        EXPECT_DOUBLE_EQ(atSpeed.diameter, ofScaledCurve.diameter);
        EXPECT_DOUBLE_EQ(atSpeed.length, ofScaledCurve.length);
        EXPECT_DOUBLE_EQ(atSpeed.exponent, ofScaledCurve.exponent);
    }
}

// EPANET's input checks, each an error with line, section and ID.
TEST(ImportFixtures, WhatEpanetRefusesIsRefused) {
    struct Case {
        const char* name;
        std::string extra;
        std::string error;
    } cases[] = {
        {"pipe length zero", "[PIPES]\n P3 J2 J1 0 100 0.1", "line 10: [PIPES] P3: length and diameter must be positive"},
        {"pipe diameter negative", "[PIPES]\n P3 J2 J1 10 -100 0.1", "[PIPES] P3: length and diameter must be positive"},
        {"pipe roughness negative", "[PIPES]\n P3 J2 J1 10 100 -0.1", "[PIPES] P3: the roughness is negative"},
        {"pipe to itself", "[PIPES]\n P3 J1 J1 10 100 0.1", "[PIPES] P3: the pipe joins node 'J1' to itself"},
        {"negative minor loss", "[PIPES]\n P3 J2 J1 10 100 0.1 -1", "[PIPES] P3: the minor loss coefficient is negative"},
        {"valve to itself", "[VALVES]\n V1 J1 J1 100 PRV 20 0", "[VALVES] V1: the valve joins node 'J1' to itself"},
        {"pump to itself", "[PUMPS]\n PU1 J1 J1 HEAD C\n[CURVES]\n C 10 30", "[PUMPS] PU1: the pump joins node 'J1' to itself"},
        {"valve diameter zero", "[VALVES]\n V1 J1 J2 0 TCV 2 0", "[VALVES] V1: the diameter must be positive"},
        {"negative emitter", "[EMITTERS]\n J1 -1", "[EMITTERS] J1: the coefficient is negative"},
        {"demand overflows", "[JUNCTIONS]\n J3 0 1e308\n[PIPES]\n P3 J2 J3 1 100 1\n[OPTIONS]\n Demand Multiplier 10",
         "[JUNCTIONS] J3: the demand or elevation overflows"},
        {"head overflows", "[RESERVOIRS]\n R2 1e308 pp\n[PATTERNS]\n pp 10\n[PIPES]\n P3 J2 R2 1 100 1",
         "[RESERVOIRS] R2: the head overflows"},
        {"pattern start not a number", "[TIMES]\n Pattern Start nan", "[TIMES] Pattern: 'nan' is not a time"},
        {"pattern start out of range", "[TIMES]\n Pattern Start 1e300", "[TIMES] Pattern: '1e300' is not a time"},
        {"pattern step negative", "[TIMES]\n Pattern Timestep -1", "[TIMES] Pattern: '-1' is not a time"},
        {"unknown valve type", "[VALVES]\n V1 J1 J2 100 XYZ 2 0", "[VALVES] V1: unknown valve type 'XYZ'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Conversion result = convert(model(c.extra));
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.errors.find(c.error), std::string::npos) << result.errors;
    }
    Conversion hazenWilliams = convert(model("[PIPES]\n P3 J2 J1 10 100 0", "Units LPS"));
    EXPECT_NE(hazenWilliams.errors.find("[PIPES] P3: the roughness coefficient must be positive"), std::string::npos)
        << hazenWilliams.errors;
    Conversion smooth = convert(model("[PIPES]\n P3 J2 J1 10 100 0"));
    EXPECT_TRUE(smooth.ok) << smooth.errors;
    // A step so short that the period count leaves every integer type.
    Conversion tiny = convert(model("[TIMES]\n Pattern Timestep 1e-300\n Pattern Start 1\n[PATTERNS]\n 1 1 2"));
    EXPECT_TRUE(tiny.ok) << tiny.errors;
}

// A stream that fails after its first line, as a disk or a memory limit
// makes it fail.
class FailingBuffer : public std::streambuf {
public:
    explicit FailingBuffer(std::string first) : first_(std::move(first)) {
        setg(first_.data(), first_.data(), first_.data() + first_.size());
    }

protected:
    int_type underflow() override { throw std::runtime_error("read error"); }

private:
    std::string first_;
};

TEST(ImportFixtures, AReadFailureIsAnError) {
    FailingBuffer buffer("[JUNCTIONS]\n");
    std::istream model(&buffer);
    pnImporter importer({});
    EXPECT_FALSE(importer.convert(model));
    ASSERT_FALSE(importer.errors().empty());
    EXPECT_EQ(importer.errors()[0], "line 2: the model cannot be read from here on");
}

TEST(ImportCommand, ADirectoryIsNoModel) {
    EXPECT_EQ(exitStatus("'" + testing::TempDir() + "'"), 1);
}

}  // namespace
