#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>
#include <sstream>
#include <string>

#include "importer.h"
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
        EXPECT_EQ(std::atof(pnImporter::number(v).c_str()), v) << pnImporter::number(v);
    EXPECT_EQ(pnImporter::number(0.1), "0.1");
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
        {"unknown section", "[QUALITY]\n J1 0.5", "section [QUALITY] is not imported"},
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
    std::remove(output.c_str());
}

}  // namespace
