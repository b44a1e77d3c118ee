/*
 * Checks the laws that turn a pressure difference into a mass flow through a line, against figures
 * worked by hand and against each other. A law is chosen from the line's type and length and
 * yields a conductance G; the static drive is added to p(t) - p(f) to give dp, and the flow is -G
 * * dp, positive from the `from` node to the `to` node. The plain flow adds a coefficient that
 * depends on the iteration, and the Newton flow a derivative. Rounded figures are compared within
 * their last digit, while values that should come from the same arithmetic are compared exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "flowlaw.h"
#include "system.h"

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const pnFluid water;

// Within half a unit of the last digit of a figure given to `digits`
// significant digits.
void expectFigure(double actual, double figure, int digits) {
    // The size of the figure's last digit: 12765.6 with 6 digits has a power of ten of 4, so the
    // unit is 10^(4 - 5) = 0.1 and the tolerance 0.05. The figure must not be zero, as its
    // logarithm is taken.
    double unit = std::pow(10.0, std::floor(std::log10(std::fabs(figure))) - (digits - 1));
    EXPECT_NEAR(actual, figure, 0.5 * unit) << "figure " << figure;
}

TEST(Compare, MinimumAndMaximumKeepTheFirstArgumentOnTiesAndNaN) {
    EXPECT_EQ(pnSystem::minimum(1.0, nan), 1.0);
    EXPECT_TRUE(std::isnan(pnSystem::minimum(nan, 1.0)));
    EXPECT_TRUE(std::signbit(pnSystem::maximum(-0.0, +0.0)));
    EXPECT_EQ(pnSystem::minimum(2.0, 3.0), 2.0);
    EXPECT_EQ(pnSystem::minimum(3.0, 2.0), 2.0);
    EXPECT_EQ(pnSystem::maximum(2.0, 3.0), 3.0);
    EXPECT_EQ(pnSystem::maximum(1.0, nan), 1.0);
}

// Follows one pipe through the intermediate terms to its flow: 7.40066e-4 times 10000 Pa is
// 7.40066 kg/s. The negative difference gives a positive flow, as the `to` end has the lower
// pressure.
TEST(FrictionLaw, WorkedExample) {
    pnFrictionTerms f = frictionTerms(water, 0.1, 100, 1e-4, -10000);
    expectFigure(f.N, 12765.6, 6);
    EXPECT_EQ(f.k, 1e-4);
    expectFigure(f.q, 4.66164e-4, 6);
    expectFigure(f.y, 6.66292, 6);
    expectFigure(1.0 / (f.y * f.y), 0.0225253, 6);
    pnLine pipe(0.1, 100, 1e-4, 1, 2, Line);
    pnConductance c = conductance(water, pipe, -10000, 2.0);
    expectFigure(c.G, 7.40066e-4, 6);
    expectFigure((-c.G) * -10000, 7.40066, 6);
}

// In this branch y is simply N / 64: 12.7656 / 64 = 0.199463.
TEST(FrictionLaw, LaminarBelowTheReynoldsBound) {
    pnFrictionTerms f = frictionTerms(water, 0.01, 10, 1e-4, 1);
    expectFigure(f.N, 12.7656, 6);
    EXPECT_EQ(f.y, f.N / 64.0);
    expectFigure(f.y, 0.199463, 6);
    EXPECT_EQ(f.delta, 1.0);
}

// Zero, too small and NaN roughness all end at 1e-5, so a missing value cannot reach the friction
// formula.
TEST(FrictionLaw, RoughnessIsRaisedToTheMinimum) {
    for (double roughness : {0.0, 1e-9, 1e-5, nan}) {
        SCOPED_TRACE(roughness);
        EXPECT_EQ(frictionTerms(water, 0.1, 100, roughness, 1000).k, 1e-5);
    }
}

// A pump type decides by itself, whatever the sign of its length. For a plain line the length
// selects the law; NaN is neither negative nor equal to zero and so stays with friction, and both
// zeros count as zero length.
TEST(FlowLaw, LawChosenByTypeAndLength) {
    struct Case {
        pnLineType type;
        double length;
        pnLaw law;
    } cases[] = {
        {Line, 10, pnLaw::Friction},  {Line, nan, pnLaw::Friction}, {Line, -2.5, pnLaw::LocalLoss},
        {Line, 0.0, pnLaw::ZeroLength}, {Line, -0.0, pnLaw::ZeroLength}, {PumpForward, 3, pnLaw::Pump},
        {PumpReverse, -3, pnLaw::Pump},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(lawOf(pnLine(0.1, c.length, 0, 1, 2, c.type)), c.law);
    }
}

// For a pump the diameter holds the shutoff rise and the length the flow at its full difference: 3
// * sqrt(20000 / 50000) = 1.89737. At iteration 5 the coefficient is half of G.
TEST(FlowLaw, WorkedFiguresOfTheOtherLaws) {
    double exponent = 2.0;
    pnLine pump(50000, 3, 0, 1, 2, PumpForward);
    // Level pump, p(t) - p(f) = 30000: dp = 30000 - 50000 = -20000.
    pnPlainFlow p = plainLineFlow(water, pump, 0, 30000, 0, 0, 0, 0, 5, exponent);
    expectFigure(p.flow, 1.89737, 6);
    expectFigure(conductance(water, pump, -20000, 2.0).G, 9.48683e-5, 6);
    expectFigure(p.coefficient, 4.74342e-5, 6);

    // A negative length is a loss coefficient, here 2.5: the area 0.00785398 m² times sqrt(2 *
    // 1000 * 10000 / 2.5) gives 22.214.
    pnLine fitting(0.1, -2.5, 0, 1, 2, Line);
    expectFigure(conductance(water, fitting, 10000, 2.0).G * 10000, 22.214, 5);
    pnLine joint(0.1, 0.0, 0, 1, 2, Line);
    expectFigure(conductance(water, joint, 10000, 2.0).G * 10000, 31.6228, 6);
}

// The plain line has diameter 0 because its diameter is added to the drive. 9797.17 Pa per metre
// is slightly less than the 9806.65 of water alone, which is the air correction. A pump
// contributes its shutoff rise, negative when forward and positive in reverse.
TEST(FlowLaw, AirCorrectedStaticDrive) {
    pnLine pipe(0.0, 10, 0, 1, 2, Line);
    expectFigure(staticDrive(water, pipe, 0.0, 1.0), 9797.17, 6);
    pnLine forward(1000.0, 10, 0, 1, 2, PumpForward);
    pnLine reverse(1000.0, 10, 0, 1, 2, PumpReverse);
    EXPECT_EQ(staticDrive(water, forward, 0, 0), -1000.0);
    EXPECT_EQ(staticDrive(water, reverse, 0, 0), 1000.0);
}

// With the drive added, the differences are 0.5, -0.5 and -1.0 Pa. The first two are below 1 Pa in
// size and become +1, so the flow is -G1 even where the true difference is negative; the third
// keeps its sign.
TEST(FlowLaw, FloorTurnsSmallDifferencesIntoOnePascalTowardTheFromNode) {
    pnLine pipe(0.1, 100, 1e-4, 1, 2, Line);
    double G1 = conductance(water, pipe, 1.0, 2.0).G;
    struct Case {
        double pressureDifference;  // p(t) - p(f); the drive adds the diameter 0.1
        double flow;
    } cases[] = {{0.4, -G1}, {-0.6, -G1}, {-1.1, G1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pressureDifference);
        double exponent = 2.0;
        EXPECT_EQ(plainLineFlow(water, pipe, 0, c.pressureDifference, 0, 0, 0, 0, 0, exponent).flow, c.flow);
    }
}

// Lowering the `to` end by 10000 through its correction, or raising the `from` end by as much,
// must give the same flow as the pressure itself.
TEST(FlowLaw, CorrectionsOfBothEndsEnterTheDifference) {
    pnLine pipe(0.1, 100, 1e-4, 1, 2, Line);
    double exponent = 2.0;
    double direct = plainLineFlow(water, pipe, 0, -10000, 0, 0, 0, 0, 0, exponent).flow;
    EXPECT_EQ(plainLineFlow(water, pipe, 0, 0, 0, 0, 0, -10000, 0, exponent).flow, direct);
    EXPECT_EQ(plainLineFlow(water, pipe, 0, 0, 0, 0, 10000, 0, 0, exponent).flow, direct);
}

// Only the coefficient is halved from iteration 2 on; the flow stays the same. The exponent is
// passed by reference and is set to 2 from that iteration, while the first two calls leave the
// caller's 7 alone.
TEST(FlowLaw, FrictionCoefficientIsHalvedFromTheThirdCall) {
    pnLine pipe(0.1, 100, 1e-4, 1, 2, Line);
    // Written in this order so that it rounds as in the code under test, since the flow is
    // compared exactly below.
    double dp = (0.0 - 10000.1) + 0.1;
    double G = conductance(water, pipe, dp, 2.0).G;
    double expected[] = {G, G, G / 2.0, G / 2.0};
    for (int iteration = 0; iteration < 4; ++iteration) {
        SCOPED_TRACE(iteration);
        double exponent = 7.0;
        pnPlainFlow p = plainLineFlow(water, pipe, 10000.1, 0.0, 0, 0, 0, 0, iteration, exponent);
        EXPECT_EQ(p.coefficient, expected[iteration]);
        EXPECT_EQ(p.flow, (-G) * dp);
        EXPECT_EQ(exponent, iteration <= 1 ? 7.0 : 2.0);
    }
    expectFigure(G / 2.0, 3.70033e-4, 6);
}

// A plain line without a bore carries nothing under any of its three laws, whereas a pump with
// zero shutoff rise and a pipe of NaN length pass NaN on to the caller.
TEST(FlowLaw, ZeroDiameterAndNaNLength) {
    for (double length : {100.0, -2.5, 0.0}) {
        SCOPED_TRACE(length);
        pnLine line(0.0, length, 1e-4, 1, 2, Line);
        EXPECT_EQ(conductance(water, line, 5000, 2.0).G, 0.0);
    }
    pnLine pump(0.0, 3, 0, 1, 2, PumpForward);
    EXPECT_TRUE(std::isnan(conductance(water, pump, 5000, 2.0).G));
    pnLine undefined(0.1, nan, 1e-4, 1, 2, Line);
    EXPECT_TRUE(std::isnan(conductance(water, undefined, 5000, 2.0).G));
}

// The fallback's derivative of |flow| must be the true one, including the
// laminar branch, the clamps, pumps of any exponent and the linear part
// below 1 Pa.
TEST(NewtonFlow, DerivativeMatchesCentralDifferences) {
    struct Case {
        double diameter, length, roughness;
        pnLineType type;
        double exponent;
    } cases[] = {
        {0.1, 100, 1e-4, Line, 2},      {0.01, 10, 1e-4, Line, 2},  {0.3, 500, 1e-3, Line, 2},
        {0.002, 5000, 1e-4, Line, 2},   {0.1, -2.5, 0, Line, 2},    {0.1, 0, 0, Line, 2},
        {50000, 3, 0, PumpForward, 2},  {5e5, 40, 0, PumpForward, 0.8}, {3e5, 20, 0, PumpReverse, 2.5},
    };
    for (const Case& c : cases) {
        pnLine line(c.diameter, c.length, c.roughness, 1, 2, c.type);
        line.exponent = c.exponent;
        double drive = staticDrive(water, line, 0, 0);
        for (double dp : {-2e5, -3000.0, -30.0, -2.0, -0.5, 0.3, 2.0, 50.0, 1e4, 1e6}) {
            SCOPED_TRACE(testing::Message() << "D=" << c.diameter << " L=" << c.length << " dp=" << dp);
            // Takes the drive off again, so that the difference the law sees is dp itself.
            double toPressure = dp - drive;
            // The step grows with dp, 1 Pa at 1e6, but is at least 1e-4. No tested dp lies within
            // a step of 1 Pa, where the law changes form.
            double h = std::max(1e-4, std::fabs(dp) * 1e-6);
            // The flow falls as the `to` pressure rises, so the lower pressure comes first to give
            // a positive slope.
            double slope = (newtonLineFlow(water, line, 0, toPressure - h, 0, 0).flow -
                            newtonLineFlow(water, line, 0, toPressure + h, 0, 0).flow) /
                           (2 * h);
            double derivative = newtonLineFlow(water, line, 0, toPressure, 0, 0).derivative;
            EXPECT_NEAR(derivative, slope, 1e-4 * std::fabs(slope));
        }
    }
}

// Unlike the plain flow, which floors this difference to +1 Pa and reverses the flow, the Newton
// flow scales G1 by the difference itself.
TEST(NewtonFlow, LinearAndSignCorrectBelowOnePascal) {
    pnLine pipe(0.1, 100, 1e-4, 1, 2, Line);
    double G1 = conductance(water, pipe, 1.0, 2.0).G;
    // p(t) - p(f) = -0.6 with the drive 0.1: dp = -0.5, flow toward `to`.
    pnNewtonFlow f = newtonLineFlow(water, pipe, 0, -0.6, 0, 0);
    EXPECT_DOUBLE_EQ(f.flow, G1 * 0.5);
    EXPECT_EQ(f.derivative, G1);
    // At and above 1 Pa the law is the plain one, bit for bit.
    double exponent = 2.0;
    EXPECT_EQ(newtonLineFlow(water, pipe, 0, -2000.1, 0, 0).flow,
              plainLineFlow(water, pipe, 0, -2000.1, 0, 0, 0, 0, 0, exponent).flow);
}

}  // namespace
