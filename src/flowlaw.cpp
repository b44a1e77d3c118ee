/*
 * Computes the mass flow through one pipe, fitting or pump from the pressures at its ends, with
 * the coefficient or derivative an iterative solver needs. The line's type and the sign of its
 * length choose the law, lineTerms prepares what does not depend on pressure, and conductance
 * turns a pressure difference into G. Both plainLineFlow and newtonLineFlow add the static drive
 * to the pressure difference dp and return -G * dp, so a positive dp gives a negative flow. They
 * differ in how they treat |dp| below 1 Pa and in what they return beside the flow.
 */
#include "flowlaw.h"

#include <cmath>

#include "system.h"

// The length doubles as a selector: -2.5 is no length but a loss coefficient of 2.5, which
// conductance reads back through fabs.
pnLaw lawOf(const pnLine& line) {
    if (line.type != Line) return pnLaw::Pump;
    if (line.length < 0.0) return pnLaw::LocalLoss;
    if (line.length == 0.0) return pnLaw::ZeroLength;
    return pnLaw::Friction;  // positive length, and NaN
}

double waterColumnWeight(const pnFluid& fluid) {
    // Air at 101300 Pa and the fluid's temperature: gas constant 8314 J/(kmol K),
    // molar mass 29.3 kg/kmol.
    double airDensity = (101300.0 / ((static_cast<double>(fluid.temperature) + 273.0) * 8314.0)) * 29.3;
    return (fluid.density - airDensity) * 9.81;
}

double flowVelocity(const pnFluid& fluid, const pnLine& line) {
    const double area = (0.7853981633974483 * line.diameter) * line.diameter;  // pi/4 d^2
    return (line.flow / fluid.density) / area;
}

double staticDrive(const pnFluid& fluid, const pnLine& line, double fromElevation, double toElevation) {
    double drive = waterColumnWeight(fluid) * (toElevation - fromElevation);
    if (line.type == PumpForward)
        drive = drive - line.diameter;
    else
        drive = drive + line.diameter;
    return drive;
}

pnLineTerms lineTerms(const pnFluid& fluid, const pnLine& line, double fromElevation, double toElevation) {
    double D = line.diameter;
    double rho = fluid.density;
    double k = pnSystem::maximum(std::fabs(fluid.minRoughness), line.roughness);
    return {staticDrive(fluid, line, fromElevation, toElevation), (D + D) * rho,
            static_cast<double>(fluid.viscosity) * rho, k, k / (3.7100000381469727 * D)};
}

pnConductance conductance(const pnFluid& fluid, const pnLine& line, double dp, double exponent) {
    return conductance(fluid, line, lineTerms(fluid, line, 0.0, 0.0), dp, exponent);
}

pnConductance conductance(const pnFluid& fluid, const pnLine& line, const pnLineTerms& terms, double dp,
                          double exponent) {
    double D = line.diameter;
    double L = line.length;
    double rho = fluid.density;
    switch (lawOf(line)) {
    case pnLaw::Pump:
        // Times |dp| this is |L| * |dp / D|^(1/exponent), where a pump's D is a pressure and L a
        // flow. With exponent 2 and |dp| a quarter of D, the flow is half of |L|.
        return {std::pow(std::fabs(D / dp), 1.0 - 1.0 / exponent) * std::fabs(L / D), 1.0 / exponent};
    case pnLaw::LocalLoss:
        // 1.1107 = pi * sqrt(2) / 4: mass flow through loss coefficient |L|.
        return {((D * D) * 1.1107) / std::sqrt((std::fabs(L) * std::fabs(dp)) / rho), 0.5};
    case pnLaw::ZeroLength:
        // A square-root law without L, since the friction law would divide by the zero length.
        return {(rho * D) * std::sqrt(rho / (std::fabs(dp) * 100000000.0)), 0.5};
    case pnLaw::Friction:
        break;
    }
    pnFrictionTerms f = frictionTerms(terms, D, L, dp);
    // The slope runs from 0.5, where y is constant and flow grows with the root of |dp|, to 1 in
    // laminar flow, where it is proportional to |dp|.
    return {(((D * 0.7854) * f.w) * f.y) / std::fabs(dp), 0.5 * (1.0 + f.delta)};
}

// Darcy-Weisbach with Colebrook-White, solved explicitly in N = Re * sqrt(lambda);
// y is the smaller of the turbulent and the laminar value.
pnFrictionTerms frictionTerms(const pnFluid& fluid, double D, double L, double roughness, double dp) {
    pnLine pipe(D, L, roughness, 1, 1, Line);
    return frictionTerms(lineTerms(fluid, pipe, 0.0, 0.0), D, L, dp);
}

pnFrictionTerms frictionTerms(const pnLineTerms& terms, double D, double L, double dp) {
    double w = D * std::sqrt((terms.twoDiameterDensity * std::fabs(dp)) / L);
    double N = w / terms.viscosityDensity;
    double k = terms.k;
    // The two clamps belong together: 2.51 / 2.6317 = 0.95376, and -2 log10(0.95376) = 0.0411 =
    // 2.6317 / 64. The logarithm's argument thus stays below 1, and the turbulent value meets the
    // laminar one at the clamp instead of jumping.
    double M = pnSystem::maximum(2.6317, N);
    double sum = 2.51 / M + terms.roughnessTerm;
    double q = pnSystem::minimum(0.95376, sum);
    double turbulent = -2.0 * std::log10(q);
    double y = pnSystem::minimum(turbulent, N / 64.0);
    // 1 when laminar, 0 where a clamp holds y constant.
    double delta;
    if (turbulent > N / 64.0)
        delta = 1.0;
    else if (!(2.6317 < N) || !(0.95376 > sum))
        delta = 0.0;
    else
        delta = 5.02 / (((std::log(10.0) * q) * N) * y);
    return {w, N, k, q, y, delta};
}

pnPlainFlow plainLineFlow(const pnFluid& fluid, const pnLine& line, double fromPressure, double toPressure,
                          double fromElevation, double toElevation, double fromCorrection,
                          double toCorrection, int iteration, double& exponentEntry) {
    return plainLineFlow(fluid, line, lineTerms(fluid, line, fromElevation, toElevation), fromPressure, toPressure,
                         fromCorrection, toCorrection, iteration, exponentEntry);
}

pnPlainFlow plainLineFlow(const pnFluid& fluid, const pnLine& line, const pnLineTerms& terms, double fromPressure,
                          double toPressure, double fromCorrection, double toCorrection, int iteration,
                          double& exponentEntry) {
    double drive = terms.drive;
    double dp = (((toPressure - fromPressure) + drive) + toCorrection) - fromCorrection;
    // Keeps the divisions by dp in conductance finite. NaN fails the comparison and passes
    // through.
    if (std::fabs(dp) < 1.0) dp = 1.0;
    pnLaw law = lawOf(line);
    // Must come before exponentEntry is overwritten below, because a pump's law reads its exponent
    // from there.
    double G = conductance(fluid, line, terms, dp, exponentEntry).G;
    double flow = (-G) * dp;
    double coefficient;
    if (law == pnLaw::Pump) {
        coefficient = G / exponentEntry;
    } else if (law == pnLaw::Friction && iteration <= 1) {
        coefficient = G;  // the first two calls hand over G undivided
    } else {
        exponentEntry = 2.0;
        coefficient = G / 2.0;
    }
    return {flow, coefficient, drive};
}

pnNewtonFlow newtonLineFlow(const pnFluid& fluid, const pnLine& line, double fromPressure, double toPressure,
                            double fromElevation, double toElevation) {
    return newtonLineFlow(fluid, line, lineTerms(fluid, line, fromElevation, toElevation), fromPressure, toPressure);
}

pnNewtonFlow newtonLineFlow(const pnFluid& fluid, const pnLine& line, const pnLineTerms& terms, double fromPressure,
                            double toPressure) {
    double dp = (toPressure - fromPressure) + terms.drive;
    // G at exactly 1 Pa serves as the constant slope, so the flow passes through zero with the
    // right sign and joins the full law at 1 Pa without a step.
    if (std::fabs(dp) < 1.0) {
        double G1 = conductance(fluid, line, terms, 1.0, line.exponent).G;
        return {(-G1) * dp, G1};
    }
    pnConductance c = conductance(fluid, line, terms, dp, line.exponent);
    return {(-c.G) * dp, c.G * c.slope};
}
