/*
 * Builds small pipe networks as document strings, loads them and checks that damped Newton refuses
 * them, fails with a message or ends in a balanced state. The usual path joins fragments with
 * network(), passes the text to load(), asks structureAllows about the loaded system, solves it in
 * place with pnNewton and reads the result from the same nodes and lines. Solving overwrites the
 * loaded state, so every solve starts from a fresh load. The Fallback tests add analyze(), which
 * tries the plain iteration before Newton, and checkSolution, which throws pnError when a finished
 * state does not balance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "error.h"
#include "document/loader.h"
#include "newton.h"
#include "test_support.h"

namespace {

// Documents that use this node put it first, so their lines refer to it as node 1. It holds a
// known pressure, against which the unknown pressures of connected nodes can be determined.
const std::string source = "<n type='ConstantPressure' pressure='300000' elevation='20'/>";
// Attributes only, without a tag or ends, so that a test can lay the same pipe between different
// nodes.
const std::string pipe = "diameter='0.1' length='200' roughness='1e-4'";

// Lines name their ends by position in the nodes text, counted from 1, while the loaded vectors
// count from 0. A second line with from='2' to='3' is therefore s.lines[1], joining s.nodes[1] and
// s.nodes[2]. Reordering the fragments changes what the ends mean.
std::string network(const std::string& nodes, const std::string& lines) {
    return "<r><nodes>" + nodes + "</nodes><lines>" + lines + "</lines></r>";
}

// The refusals are of two kinds. Some networks leave a pressure undetermined, such as a node whose
// only line has diameter 0 or is a pump of length 0, which carries nothing. Others hold a number
// the laws cannot use, such as a NaN demand or an infinite length. A network with fixed pressures
// alone is allowed, since it has no pressure to find.
TEST(NewtonStructure, AcceptsOnlyNetworksItCanSolve) {
    struct Case {
        const char* name;
        std::string document;
        // A regulating node must sit at the proper end of its valve: the to end for PRVEnd, the
        // from end for PRVStart. Roughness counts only where it is used, so NaN is refused on a
        // pipe of length 5 but allowed on a fitting, which is a line of negative length, here -5.
        bool allowed;
    } cases[] = {
        {"fed junction", network(source + "<n demand='-1'/>", "<l " + pipe + " from='1' to='2'/>"), true},
        {"isolated junction", network(source + "<n/><n/>", "<l " + pipe + " from='1' to='2'/>"), false},
        {"junction behind a closed pipe",
         network(source + "<n/>", "<l diameter='0' length='10' from='1' to='2'/>"), false},
        {"pump with no flow is no connection",
         network(source + "<n/>", "<l type='PumpForward' diameter='1e5' length='0' from='1' to='2'/>"), false},
        {"valve zone", network(source + "<n type='RegulatePressure' pressure='1e5'/><n demand='-1'/>",
                               "<l type='PRVEnd' from='1' to='2'/><l " + pipe + " from='2' to='3'/>"),
         true},
        {"valve into a junction", network(source + "<n/>", "<l type='PRVEnd' from='1' to='2'/>"), false},
        {"valve started at a junction",
         network(source + "<n type='RegulatePressure'/>", "<l type='PRVStart' from='1' to='2'/>"), false},
        {"unregulated regulating node",
         network(source + "<n type='RegulatePressure'/>", "<l " + pipe + " from='1' to='2'/>"), false},
        {"NaN demand", network(source + "<n demand='nan'/>", "<l " + pipe + " from='1' to='2'/>"), false},
        {"infinite length", network(source + "<n/>", "<l diameter='0.1' length='inf' from='1' to='2'/>"), false},
        {"NaN roughness of a pipe", network(source + "<n/>", "<l diameter='0.1' length='5' roughness='nan' "
                                                              "from='1' to='2'/>"),
         false},
        {"NaN roughness of a fitting",
         network(source + "<n/>", "<l diameter='0.1' length='-5' roughness='nan' from='1' to='2'/>"), true},
        {"negative pump exponent",
         network(source + "<n/>", "<l type='PumpForward' diameter='1e5' length='5' exponent='-2' from='1' to='2'/>"),
         false},
        {"only fixed pressures", network(source + source, "<l " + pipe + " from='1' to='2'/>"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only loaded.system is used, but loaded has to stay alive as long as the system is being
        // read.
        Loaded loaded = load(c.document);
        EXPECT_EQ(pnNewton::structureAllows(*loaded.system), c.allowed);
    }
}

// Damped Newton alone, from the loaded state, must balance every node and
// keep the physics: fixed pressures held, valve zones fed through their
// valves, pumps on their curves.
TEST(Newton, BalancesNetworksOfEveryKindOfLine) {
    // A negative demand draws flow out of the network. In the level loop, nodes 3 and 4 draw
    // nothing and the three loop pipes are alike, so one common flow would have to run round the
    // loop with its losses summing to zero. That flow is therefore zero, which makes the case a
    // test of pipe laws close to zero flow.
    struct Case {
        const char* name;
        std::string document;
    } cases[] = {
        {"parallel pipes",
         network(source + "<n demand='-12'/>",
                 "<l " + pipe + " from='1' to='2'/><l diameter='0.15' length='300' from='1' to='2'/>"
                 "<l diameter='0.05' length='100' from='2' to='1'/>")},
        {"valve zone",
         network(source + "<n demand='-2'/><n type='RegulatePressure' pressure='150000' elevation='5'/>"
                          "<n demand='-3' elevation='2'/><n demand='-1'/>",
                 "<l " + pipe + " from='1' to='2'/><l type='PRVEnd' from='2' to='3'/>"
                 "<l " + pipe + " from='3' to='4'/><l " + pipe + " from='4' to='5'/><l " + pipe + " from='3' to='5'/>")},
        {"sustaining valve",
         network(source + "<n type='RegulatePressure' pressure='200000' elevation='10'/><n demand='-4'/>"
                          "<n type='ConstantPressure'/>",
                 "<l " + pipe + " from='1' to='2'/><l type='PRVStart' from='2' to='3'/>"
                 "<l " + pipe + " from='3' to='4'/>")},
        {"pumps of exponents 1.1 and 2.5",
         network("<n type='ConstantPressure' elevation='0'/><n demand='-3'/><n demand='-2' elevation='15'/>"
                 "<n type='ConstantPressure' elevation='40'/>",
                 "<l type='PumpForward' diameter='500000' length='40' exponent='1.1' from='1' to='2'/>"
                 "<l type='PumpReverse' diameter='300000' length='25' exponent='2.5' from='3' to='2'/>"
                 "<l " + pipe + " from='3' to='4'/>")},
        {"tiny flows in a level loop",
         network(source + "<n demand='-0.001'/><n/><n/>",
                 "<l diameter='0.5' length='10' from='1' to='2'/><l diameter='0.5' length='10' from='2' to='3'/>"
                 "<l diameter='0.5' length='10' from='3' to='4'/><l diameter='0.5' length='10' from='4' to='2'/>")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded loaded = load(c.document);
        pnSystem& s = *loaded.system;
        // Solving presumes an allowed structure, so a case that breaks this stops the test here
        // instead of failing later in a less obvious way.
        ASSERT_TRUE(pnNewton::structureAllows(s));
        // Copied before the solve because the solver writes into s.nodes; afterwards the loaded
        // pressures would be gone.
        std::vector<pnNode> loadedNodes = s.nodes;
        int iterations = 0;
        try {
            iterations = pnNewton(s).solve();
        } catch (const pnError& error) {
            // FAIL returns from the whole test, so the cases after a failing one are not run.
            FAIL() << error.what();
        }
        // A bound on effort as well as on the result: a change that still converges but needs more
        // than 20 iterations fails here.
        EXPECT_LE(iterations, 20);
        EXPECT_LE(largestImbalance(s), 0.001);
        for (int j = 0; j < s.nodeCount; ++j) {
            // Fixed and regulated pressures are inputs, so they are compared exactly, without a
            // tolerance. The solver may not even rewrite them with a rounded value.
            if (s.nodes[j].type != UnknownPressure) {
                EXPECT_EQ(s.nodes[j].pressure, loadedNodes[j].pressure);
            }
        }
    }
}

// On a pump line, diameter holds the pressure rise at zero flow and length the flow at zero rise.
// With 500000 and 40, a rise of 0 gives a flow of 40 and a rise of 500000 gives none; between them
// the rise is 500000 * (1 - (flow / 40)^1.1).
TEST(Newton, PumpRiseFollowsItsCurve) {
    Loaded loaded = load(network("<n type='ConstantPressure'/><n demand='-3'/><n type='ConstantPressure' elevation='20'/>",
                                 "<l type='PumpForward' diameter='500000' length='40' exponent='1.1' from='1' to='2'/>"
                                 "<l " + pipe + " from='2' to='3'/>"));
    pnSystem& s = *loaded.system;
    pnNewton(s).solve();
    const pnLine& pump = s.lines[0];
    // The plain pressure difference is the pump's rise because neither of its end nodes is given
    // an elevation. With different elevations a height term would have to be added.
    double rise = s.nodes[1].pressure - s.nodes[0].pressure;
    // This is the curve solved for the flow, hence the exponent 1 / 1.1. The tolerance of 1e-9 is
    // far tighter than the 0.001 used for node balance, so the flow must come from the pump's law
    // at the final pressures.
    EXPECT_NEAR(pump.flow, 40 * std::pow((500000 - rise) / 500000, 1 / 1.1), 1e-9);
}

TEST(Newton, FailureNamesTheLargestImbalance) {
    // A negative diameter gives every flow NaN from the start.
    Loaded loaded = load(network(source + "<n demand='-1'/>", "<l diameter='-0.1' length='100' from='1' to='2'/>"));
    try {
        pnNewton(*loaded.system).solve();
        // Reached only if solve() returns normally; without it, a solver that accepted the NaN
        // flows would pass the test.
        ADD_FAILURE() << "solved";
    } catch (const pnError& error) {
        // The whole text is compared, so the wording, the iteration count and the trailing newline
        // are all fixed by this test. The count of 0 shows that the solver gives up before taking
        // a step.
        EXPECT_STREQ(error.what(),
                     "ERROR: no convergence: damped Newton stopped after 0 iterations, largest node imbalance nan "
                     "kg/s at node 1\n");
    }
}

// Every value of a report is finite and every node balances.
void expectSound(const pnSystem& s) {
    for (const pnNode& node : s.nodes) {
        EXPECT_TRUE(std::isfinite(node.pressure));
        EXPECT_TRUE(std::isfinite(node.demand));
    }
    for (const pnLine& line : s.lines) EXPECT_TRUE(std::isfinite(line.flow));
    EXPECT_LE(largestImbalance(s), 0.001);
}

// Odd shapes, each fed by a source through a pipe: whether the plain
// iteration or damped Newton ends the run, it either fails with a message
// or reports a sound solution.
// The laws of a large network shared among helper threads: the same
// solution to the last bit as on one thread.
TEST(Newton, SharedLawsGiveTheSameSolution) {
    // The temporary document starts empty and serves as a path; the shell redirection below fills
    // it. The quotes keep paths with spaces in one piece.
    TempDocument document("");
    const std::string command = std::string("'") + KALVEX_GENERATE_BINARY + "' city 3000 7 > '" + document.path() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    struct Solved {
        std::vector<pnNode> nodes;
        std::vector<pnLine> lines;
        int iterations;
    };
    // Each call loads the document again, so both runs start from identical values. The vectors
    // are moved into solved and the solver works on them there, which is why they must be in place
    // before pnNewton is built. With helpers 0 the calling thread works alone.
    auto solve = [&](int helpers) {
        pnLoadOptions quiet;
        quiet.echo = false;
        pnDocument loaded = pnLoadDocument(document.path(), quiet);
        Solved solved{std::move(loaded.nodes), std::move(loaded.lines), 0};
        pnFluid fluid;
        pnNewton newton(solved.nodes, solved.lines, fluid, helpers);
        solved.iterations = newton.solve();
        return solved;
    };
    const Solved alone = solve(0), shared = solve(3);
    // Guards the purpose of the test: a small network would say little about laws shared among
    // threads.
    ASSERT_GE(alone.lines.size(), 2000u);
    EXPECT_EQ(shared.iterations, alone.iterations);
    ASSERT_EQ(shared.nodes.size(), alone.nodes.size());
    for (std::size_t j = 0; j < alone.nodes.size(); ++j) {
        // Bytes are compared because the claim is identity, not closeness. An == comparison would
        // let 0.0 pass for -0.0.
        EXPECT_EQ(std::memcmp(&shared.nodes[j].pressure, &alone.nodes[j].pressure, sizeof(double)), 0) << j;
        EXPECT_EQ(std::memcmp(&shared.nodes[j].demand, &alone.nodes[j].demand, sizeof(double)), 0) << j;
    }
    for (std::size_t i = 0; i < alone.lines.size(); ++i)
        EXPECT_EQ(std::memcmp(&shared.lines[i].flow, &alone.lines[i].flow, sizeof(double)), 0) << i;
}

// Every case adds one odd line to a network that the feed pipe already connects, so a refusal or
// failure comes from that line. A self-loop takes from node 2 what it returns there, so it must
// leave the balance unchanged whatever it carries. The exponent 1e-320 is chosen because its
// reciprocal, about 1e320, overflows a double to infinity.
TEST(Fallback, OddShapesFailOrBalance) {
    const std::string fed = source + "<n demand='-1'/>";
    const std::string zone = source + "<n type='RegulatePressure' pressure='1e5'/>";
    const std::string feed = "<l " + pipe + " from='1' to='2'/>";
    struct Case {
        const char* name;
        std::string nodes, lines;
    } cases[] = {
        {"pipe self-loop", fed, "<l " + pipe + " from='2' to='2'/>"},
        {"pipe self-loop of negative diameter", fed, "<l diameter='-0.1' length='100' from='2' to='2'/>"},
        {"fitting self-loop", fed, "<l diameter='0.1' length='-3' from='2' to='2'/>"},
        {"zero-length self-loop", fed, "<l diameter='0.1' length='0' from='2' to='2'/>"},
        {"forward pump self-loop", fed, "<l type='PumpForward' diameter='1e5' length='10' from='2' to='2'/>"},
        {"reverse pump self-loop", fed, "<l type='PumpReverse' diameter='1e5' length='10' from='2' to='2'/>"},
        {"valve self-loop at its zone", zone, "<l type='PRVEnd' from='2' to='2'/>"},
        {"sustaining valve self-loop", zone, "<l type='PRVStart' from='2' to='2'/>"},
        {"NaN roughness on a self-loop", fed, "<l diameter='0.1' length='100' roughness='nan' from='2' to='2'/>"},
        {"NaN roughness on a fitting self-loop", fed,
         "<l diameter='0.1' length='-3' roughness='nan' from='2' to='2'/>"},
        {"pump of infinite rise", fed, "<l type='PumpForward' diameter='inf' length='10' from='1' to='2'/>"},
        {"pump of infinite flow", fed, "<l type='PumpForward' diameter='1e5' length='inf' from='1' to='2'/>"},
        {"pump of a tiny exponent", fed,
         "<l type='PumpReverse' diameter='1e5' length='10' exponent='1e-320' from='1' to='2'/>"},
    };
    for (const Case& c : cases) {
        const std::string document = network(c.nodes, feed + c.lines);
        // Both ways of solving get their own load, since the first would otherwise leave its
        // solution as the second one's starting state.
        for (bool plainFirst : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (plainFirst ? ", whole run" : ", damped Newton alone"));
            Loaded loaded = load(document);
            pnSystem& s = *loaded.system;
            try {
                if (plainFirst) {
                    s.checkLines();
                    s.analyze();
                } else {
                    // Newton alone may be used only on an allowed structure, so a refusal counts
                    // as a proper outcome and the case is skipped for this mode.
                    if (!pnNewton::structureAllows(s)) continue;
                    // solve() runs first, as the argument, and its iteration count goes to
                    // checkSolution together with the state it left in s.
                    pnNewton::checkSolution(s, pnNewton(s).solve());
                }
            } catch (const pnError& error) {
                EXPECT_NE(std::string(error.what()).find("ERROR"), std::string::npos) << error.what();
                continue;
            }
            expectSound(s);
        }
    }
}

TEST(Fallback, FinalCheckCatchesAWrongFlow) {
    Loaded loaded = load(network(source + "<n demand='-1'/><n demand='-2'/>",
                                 "<l " + pipe + " from='1' to='2'/><l " + pipe + " from='2' to='3'/>"));
    pnSystem& s = *loaded.system;
    int iterations = pnNewton(s).solve();
    pnNewton::checkSolution(s, iterations);
    // The flow of the pipe between nodes 2 and 3 is shifted after the solve, leaving one end 0.5
    // kg/s short and the other 0.5 over. The unchanged state passed just before, so the second
    // call can fail only because of this shift.
    s.lines[1].flow += 0.5;
    try {
        pnNewton::checkSolution(s, iterations);
        ADD_FAILURE() << "a wrong flow passed";
    } catch (const pnError& error) {
        EXPECT_NE(std::string(error.what()).find("largest node imbalance 0.5"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("at node 2\n"), std::string::npos) << error.what();
    }
}

TEST(Fallback, TakesOverFromTheLoadedState) {
    // The plain iteration stalls on this network: the flow needs less than
    // the 1 Pa floor.
    Loaded loaded = load(network("<n type='ConstantPressure' pressure='300000'/><n demand='-0.01'/>",
                                 "<l diameter='0.1' length='1000' roughness='1e-4' from='1' to='2'/>"));
    pnSystem& s = *loaded.system;
    // The return value is the call at which the plain iteration gave up, the same 103 that the
    // note reports. Both this number and the 5 Newton iterations depend on the exact arithmetic,
    // so a change to either method can move them.
    EXPECT_EQ(s.analyze(), 103);
    EXPECT_EQ(s.solverNote,
              "WARNING: plain iteration failed (no progress at call 103); solved by damped Newton in 5 iterations.\n");
    EXPECT_LE(largestImbalance(s), 0.001);
    // The solve also sets the demand of a fixed-pressure node: positive, because it supplies the
    // 0.01 that node 2 draws as -0.01.
    EXPECT_NEAR(s.nodes[0].demand, 0.01, 0.001);
}

}  // namespace
