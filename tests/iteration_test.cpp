/*
 * Drives the network solver step by step and checks the numbers it leaves behind: the entries and
 * right-hand side that assemble writes, the pivot order a solve leaves, the leakage terms, the
 * error of each call, the failures analyze throws and the text of the dumps. Small XML documents
 * describe the networks; the direct assemble and runIteration calls work on a system that start
 * has readied, while the analyze tests begin from a plain load. Expected matrix entries are mostly
 * recomputed from the loaded pressures before assemble runs and then compared exactly. Generated
 * networks finally hold the sparse elimination to a dense one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dense_elimination.h"
#include "error.h"
#include "test_support.h"

namespace {

Loaded start(const std::string& document) {
    Loaded loaded = load(document);
    loaded.system->startIteration();
    return loaded;
}

// The coefficient the first call gives a level friction pipe between two
// pressures.
double firstCallCoefficient(const pnSystem& s, int line) {
    // Line and node numbers count from 1 as in the documents while the vectors start at 0, so
    // line, from and to each lose one.
    const pnLine& l = s.lines[line - 1];
    double exponent = 2.0;
    return plainLineFlow(s.fluid, l, s.nodes[l.from - 1].pressure, s.nodes[l.to - 1].pressure, 0, 0, 0, 0, 0,
                         exponent)
        .coefficient;
}

TEST(Iteration, AssemblesTheWorkedThreeNodeSystem) {
    Loaded loaded = start(
        "<r><nodes><n type='ConstantPressure' pressure='300000'/><n pressure='250000' demand='-2'/>"
        "<n type='RegulatePressure' pressure='100000' demand='-1.5'/></nodes>"
        "<lines><l diameter='0.2' length='100' roughness='1e-4' from='1' to='2'/>"
        "<l type='PRVEnd' from='2' to='3'/></lines></r>");
    pnSystem& s = *loaded.system;
    // Taken before assemble, from the loaded pressures 300000 and 250000.
    double C = firstCallCoefficient(s, 1);
    s.assemble(0);
    double Q1 = s.lines[0].flow, Q2 = s.lines[1].flow;
    EXPECT_EQ(Q2, 0.0);
    // Rows are node balances and the fourth column is the balance negated: demand plus inflow
    // minus outflow, so node 2 gives -(-2 + Q1 - Q2). Node 1 has a fixed pressure, which leaves
    // its column nothing but the 1 on the diagonal. Node 3 is regulated, so its column carries the
    // valve's flow instead of a pressure: -1 where it leaves node 2, 1 where it enters node 3.
    double expected[3][4] = {
        {1.0, C, 0, -(0.0 - Q1)},
        {0, -C, -1.0, -(-2 + Q1 - Q2)},
        {0, 0, 1.0, -(-1.5 + Q2)},
    };
    for (int r = 1; r <= 3; ++r) {
        for (int c = 1; c <= 3; ++c) EXPECT_EQ(s.matrix.value(r, c), expected[r - 1][c - 1]) << r << "," << c;
        EXPECT_EQ(s.matrix.rhs(r), expected[r - 1][3]) << r;
    }
}

TEST(Iteration, FirstCallOrdersPivotsByWeight) {
    const std::string nodes =
        "<nodes><n type='ConstantPressure' pressure='3e5'/><n pressure='2e5'/><n pressure='1e5'/>"
        "<n type='RegulatePressure' pressure='5e4'/></nodes>";
    struct Case {
        const char* name;
        std::string lines;
        // The two lists run in parallel: rowWeight[i] belongs to node rowOrder[i], so the weights
        // rise along the order and ties go by node number. In the second network node 3 has one
        // pipe besides its valve and weighs 2, node 2 has three pipes and weighs 4, and nodes 1
        // and 4, whose pressures are given, weigh 1.
        std::vector<int> rowOrder, rowWeight;
    } cases[] = {
        {"first network",
         "<l diameter='.1' length='9' from='1' to='2'/><l diameter='.1' length='9' from='2' to='3'/>"
         "<l diameter='.1' length='9' from='1' to='3'/><l type='PRVEnd' from='3' to='4'/>"
         "<l diameter='.1' length='9' from='2' to='3'/>",
         {1, 4, 2, 3},
         {1, 1, 4, 4}},
        {"second network",
         "<l diameter='.1' length='9' from='1' to='2'/><l diameter='.1' length='9' from='2' to='3'/>"
         "<l type='PRVStart' from='4' to='3'/><l diameter='.1' length='9' from='2' to='4'/>",
         {1, 4, 3, 2},
         {1, 1, 2, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded loaded = start("<r>" + nodes + "<lines>" + c.lines + "</lines></r>");
        pnSystem& s = *loaded.system;
        s.assemble(0);
        EXPECT_EQ(s.rowOrder, c.rowOrder);
        EXPECT_EQ(s.rowWeight, c.rowWeight);
    }

    // In the second network node 4 regulates: its column holds only the
    // valve's entries, and line 2->4 feeds row 4 from column 2.
    Loaded loaded = start("<r>" + nodes + "<lines>" + cases[1].lines + "</lines></r>");
    pnSystem& s = *loaded.system;
    double C = firstCallCoefficient(s, 4);
    s.assemble(0);
    // The valve runs from node 4 to node 3, so its flow leaves row 4 with -1 and enters row 3 with
    // 1.
    EXPECT_EQ(s.matrix.value(4, 4), -1.0);
    EXPECT_EQ(s.matrix.value(3, 4), 1.0);
    EXPECT_EQ(s.matrix.value(1, 4), 0.0);
    EXPECT_EQ(s.matrix.value(2, 4), 0.0);
    EXPECT_EQ(s.matrix.value(4, 2), C);

    // Later calls keep the order the solves leave.
    s.eliminateGauss();
    // Copied after the solve, which may reorder rows, so the comparison shows that assemble(1)
    // does not sort by weight again.
    std::vector<int> left = s.rowOrder;
    s.assemble(1);
    EXPECT_EQ(s.rowOrder, left);
}

TEST(Iteration, ParallelLinesSumDiagonalsAndTheLaterSetsOffDiagonals) {
    Loaded loaded = start(
        "<r><nodes><n pressure='2e5'/><n pressure='1e5'/></nodes><lines>"
        "<l diameter='0.1' length='100' from='1' to='2'/><l diameter='0.2' length='50' from='1' to='2'/>"
        "</lines></r>");
    pnSystem& s = *loaded.system;
    double C1 = firstCallCoefficient(s, 1), C2 = firstCallCoefficient(s, 2);
    s.assemble(0);
    // An off-diagonal entry is set, not added to, so the second pipe's coefficient replaces the
    // first; the diagonals below collect both.
    EXPECT_EQ(s.matrix.value(1, 2), C2);
    EXPECT_EQ(s.matrix.value(2, 1), C2);
    EXPECT_EQ(s.matrix.value(1, 1), (0.0 - C1) - C2);
    EXPECT_EQ(s.matrix.value(2, 2), (0.0 - C1) - C2);
}

TEST(Iteration, LeakTerms) {
    for (pnNodeType type : {UnknownPressure, ConstantPressure, RegulatePressure}) {
        SCOPED_TRACE(type);
        Loaded loaded = start("<r><nodes><n/></nodes></r>");
        pnSystem& s = *loaded.system;
        s.nodes[0] = pnNode(200000, 0.0, 0, type);
        s.nodes[0].leakCoefficient = 0.5;
        s.assemble(0);
        // The leak term is 0.5 / sqrt((200000 + 1) * 100000) = 3.5355e-6. It is taken from the
        // diagonal of an unknown or constant pressure, but not of a regulated one, whose column
        // does not stand for its pressure. The balance loses 0.5 * sqrt(200000 / 100000) = 0.70711
        // for all three types.
        double diagonal = (type == ConstantPressure ? 1.0 : 0.0) - (type == RegulatePressure ? 0.0 : 3.5355e-6);
        // The tolerance is far below 3.5355e-6, so a leak term missing or wrongly present fails.
        EXPECT_NEAR(s.matrix.value(1, 1), diagonal, 1e-10);
        EXPECT_NEAR(s.balances()[0], -0.70711, 1e-5);
    }
}

// Without leakage the terms are still those of the formulas, bit for bit:
// signed zeros and pressures that are not finite included.
TEST(Iteration, LeakTermsOfZeroLeakage) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    for (double leak : {0.0, -0.0})
        for (double pressure : {2e5, -0.0, inf, -inf, nan})
            for (double demand : {0.0, -0.0, 3.0}) {
                SCOPED_TRACE(testing::Message() << leak << " " << pressure << " " << demand);
                Loaded loaded = start("<r><nodes><n/></nodes></r>");
                pnSystem& s = *loaded.system;
                s.nodes[0] = pnNode(pressure, demand, 0, UnknownPressure);
                s.nodes[0].leakCoefficient = leak;
                s.assemble(1);
                const double diagonal = 0.0 - leak / std::sqrt((std::fabs(pressure) + 1.0) * 100000.0);
                // A zero leak does not make the term vanish: at infinite pressure 0 * inf is NaN,
                // so skipping the term for zero leakage would change the result. Signs count too:
                // with demand -0.0 and pressure 2e5, a leak of 0.0 gives -0.0 and a leak of -0.0
                // gives 0.0.
                const double balance = demand - leak * std::sqrt(std::fabs(pressure) / 100000.0);
                // NaN is unequal to itself, so values are compared as text, with the sign bit
                // checked beside it.
                EXPECT_EQ(testing::PrintToString(s.matrix.value(1, 1)), testing::PrintToString(diagonal));
                EXPECT_EQ(std::signbit(s.matrix.value(1, 1)), std::signbit(diagonal));
                EXPECT_EQ(testing::PrintToString(s.balances()[0]), testing::PrintToString(balance));
                EXPECT_EQ(std::signbit(s.balances()[0]), std::signbit(balance));
            }
}

TEST(Iteration, LevelNetworkConvergesInSevenCalls) {
    const char* document =
        "<r><nodes><n type='ConstantPressure' pressure='300000'/><n pressure='250000' demand='-10'/>"
        "<n pressure='200000' demand='-5'/></nodes><lines>"
        "<l diameter='0.2' length='1000' roughness='1e-4' from='1' to='2'/>"
        "<l diameter='0.2' length='500' roughness='1e-4' from='2' to='3'/></lines></r>";
    // The errors of calls 0 to 6 to four significant digits. The seventh is the first below 0.001,
    // which is why analyze needs seven calls.
    const double figures[] = {41.37, 9.279, 3.077, 1.352, 0.05732, 0.005298, 0.0005123};
    Loaded loaded = start(document);
    for (int call = 0; call < 7; ++call) {
        double error = loaded.system->runIteration(call);
        // One unit of the figure's fourth digit: 41.37 has floor(log10) = 1, so the unit is 10^(1
        // - 3) = 0.01 and the error may be off by 0.005.
        double unit = std::pow(10.0, std::floor(std::log10(figures[call])) - 3);
        EXPECT_NEAR(error, figures[call], 0.5 * unit) << call;
    }
    // Loaded afresh, because the seven calls above have already moved the first system on.
    Loaded again = load(document);
    EXPECT_EQ(again.system->analyze(), 7);
}

TEST(Iteration, BalancedAsLoadedNeedsOneCall) {
    Loaded loaded =
        load("<r><nodes><n type='ConstantPressure' pressure='1e5'/><n type='ConstantPressure'/></nodes></r>");
    // Nothing flows and nothing is demanded, yet the call that finds this out is counted.
    EXPECT_EQ(loaded.system->analyze(), 1);
    EXPECT_EQ(loaded.system->nodes[0].demand, 0.0);
}

TEST(Iteration, FailuresWithoutFallback) {
    // An isolated junction has no line to fill its row, so elimination finds no pivot there.
    // Messages are compared whole, line feed included.
    struct Case {
        const char* name;
        std::string document;
        const char* message;
    } cases[] = {
        {"isolated junction", "<r><nodes><n type='ConstantPressure'/><n/></nodes></r>", "singular matrix k=3\n"},
        {"infinite pressure", "<r><nodes><n type='ConstantPressure'/><n pressure='inf'/></nodes>"
                              "<lines><l diameter='0.1' length='10' from='1' to='2'/></lines></r>",
         "ERROR: node 1: flow balance is not a finite number\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded loaded = load(c.document);
        try {
            loaded.system->analyze();
            // Reached only if analyze did not throw; the failure is recorded and the next case
            // still runs.
            ADD_FAILURE() << "solved";
        } catch (const pnError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(Dumps, MatrixAndNodeErrorsInTheirFrames) {
    Loaded two = load("<r><nodes><n/><n/></nodes></r>");
    pnSystem& s = *two.system;
    s.matrix.at(1, 1) = 1;
    s.matrix.at(1, 2) = -1;
    s.matrix.rhs(1) = 0.5;
    s.matrix.at(2, 2) = 2;
    s.matrix.rhs(2) = 3;
    EXPECT_EQ(captureOutput([&] { s.printCoeffMatrix(); }),
              "***** Coeff Matrix ******\n"
              "1.000000, -1.000000, 0.500000, \n"
              "0.000000, 2.000000, 3.000000, \n"
              "*************************\n");
    const double errors[] = {0.25, -4};
    EXPECT_EQ(captureOutput([&] { s.printNodeErrors(errors); }),
              "***** Node Errors ******\n0.250000, -4.000000, \n*************************\n");

    // With no nodes the matrix dump prints no rows, while the error dump still ends its empty row
    // with a line feed. There is no error value to read, so nullptr will do.
    Loaded none = load("<r/>");
    EXPECT_EQ(captureOutput([&] { none.system->printCoeffMatrix(); }),
              "***** Coeff Matrix ******\n*************************\n");
    EXPECT_EQ(captureOutput([&] { none.system->printNodeErrors(nullptr); }),
              "***** Node Errors ******\n\n*************************\n");
}

// A random network of the document format: a tree of pipes with extra loops,
// fixed-pressure nodes, pumps, fittings, zero-length lines and valve zones.
std::string randomNetwork(std::mt19937& random, int nodes) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::ostringstream doc;
    // Seventeen significant digits let each double survive the trip through text unchanged.
    doc.precision(17);
    // Index 0 stays unused so that type[j] is the type of node j. Node 1 is fixed, giving every
    // network at least one given pressure.
    std::vector<int> type(nodes + 1, 0);
    type[1] = 1;
    for (int j = 2; j <= nodes; ++j) {
        double u = unit(random);
        type[j] = u < 0.1 ? 1 : u < 0.2 ? 2 : 0;
    }
    const char* names[] = {"UnknownPressure", "ConstantPressure", "RegulatePressure"};
    doc << "<r><nodes>";
    for (int j = 1; j <= nodes; ++j)
        doc << "<n type='" << names[type[j]] << "' elevation='" << 50 * unit(random) << "' pressure='"
            << 4e5 * unit(random) << "' demand='" << -5 * unit(random) << "'/>";
    doc << "</nodes><lines>";
    auto pipe = [&](int f, int t) {
        // The bounds add up: 8% pumps, 6% lines of negative length, 4% of zero length, and
        // ordinary pipes for the remaining 82%.
        double u = unit(random);
        if (u < 0.08)
            doc << "<l type='PumpForward' diameter='" << 2e5 + 3e5 * unit(random) << "' length='"
                << 10 + 50 * unit(random) << "' exponent='" << 1.2 + unit(random) << "'";
        else if (u < 0.14)
            doc << "<l diameter='" << 0.05 + 0.2 * unit(random) << "' length='" << -5 * unit(random) << "'";
        else if (u < 0.18)
            doc << "<l diameter='" << 0.1 * unit(random) << "' length='0'";
        else
            doc << "<l diameter='" << 0.05 + 0.3 * unit(random) << "' length='" << 10 + 900 * unit(random)
                << "' roughness='" << 1e-3 * unit(random) << "'";
        doc << " from='" << f << "' to='" << t << "'/>";
    };
    for (int j = 2; j <= nodes; ++j) {
        // The parent lies in 1 to j - 1, so each node hangs on an earlier one and the tree reaches
        // back to node 1.
        int parent = 1 + static_cast<int>(random() % (j - 1));
        // A regulated node is the end of its tree line's valve, whose flow is the unknown in that
        // node's column.
        if (type[j] == 2)
            doc << "<l type='PRVEnd' from='" << parent << "' to='" << j << "'/>";
        else
            pipe(parent, j);
    }
    // Extra lines may repeat a pair of nodes or start and end at the same one.
    for (int extra = nodes / 3; extra > 0; --extra) {
        // Drawn one after the other: the order of a call's arguments is the compiler's.
        const int from = 1 + static_cast<int>(random() % nodes);
        const int to = 1 + static_cast<int>(random() % nodes);
        pipe(from, to);
    }
    doc << "</lines></r>";
    return doc.str();
}

// Every call's matrix, pivot order and solution equal what the dense
// elimination makes of the same assembled matrix.
TEST(Iteration, SparseSolvesEqualDenseOnGeneratedNetworks) {
    std::mt19937 random(7);
    int calls = 0, singular = 0;
    for (int network = 0; network < 150; ++network) {
        Loaded loaded = start(randomNetwork(random, 3 + network % 25));
        pnSystem& s = *loaded.system;
        const int N = s.nodeCount;
        SCOPED_TRACE(network);
        for (int call = 0; call < 12; ++call) {
            double error = s.assemble(call);
            // Copied out before the sparse elimination, which overwrites the matrix in place. Both
            // eliminations start from the same row order, each with its own copy.
            DenseSystem dense(N);
            for (int r = 1; r <= N; ++r) {
                for (int c = 1; c <= N; ++c) dense.at(r, c) = s.matrix.value(r, c);
                dense.at(r, N + 1) = s.matrix.rhs(r);
            }
            std::vector<int> denseOrder = s.rowOrder;
            int denseResult = dense.eliminate(denseOrder);
            int sparseResult = s.matrix.eliminate(s.rowOrder);
            ++calls;
            ASSERT_EQ(sparseResult, denseResult);
            ASSERT_EQ(s.rowOrder, denseOrder);
            for (int r = 1; r <= N; ++r) {
                for (int c = 1; c <= N; ++c) {
                    // Elimination may leave other values in entries nobody reads afterwards;
                    // leftForCallers picks those that must match. The right-hand side must match
                    // in each row.
                    if (leftForCallers(s.rowOrder, sparseResult, r, c)) {
                        ASSERT_EQ(s.matrix.value(r, c), dense.at(r, c));
                    }
                }
                ASSERT_EQ(s.matrix.rhs(r), dense.at(r, N + 1)) << "row " << r << " call " << call;
            }
            if (sparseResult != 0) {
                ++singular;
                break;
            }
            // Written as a negation so that NaN ends the loop as well: 0.001 < NaN is false.
            // Infinity passes that test and is caught by isfinite.
            if (!(0.001 < error) || !std::isfinite(error)) break;
        }
    }
    // Guards against a run that proves little: of at most 150 * 12 = 1800 calls more than 1000
    // must be made, and some must meet a singular matrix.
    EXPECT_GT(calls, 1000);
    EXPECT_GT(singular, 5);
}

}  // namespace
