#ifndef KALVEX_FLOWLAW_H
#define KALVEX_FLOWLAW_H

#include "line.h"

// Water and air properties that the flow laws read. SI units.
struct pnFluid {
    double density = 1000.0;      // kg/m^3
    double minRoughness = 1e-5;   // m, lower bound of a pipe's wall roughness
    float viscosity = 1.1078309e-6f;  // kinematic, m^2/s
    float temperature = 0.0f;     // degrees Celsius; enters only the air density
};

// Which law a pipe, fitting or pump follows. Valves have no flow law.
enum class pnLaw { Pump, LocalLoss, ZeroLength, Friction };
pnLaw lawOf(const pnLine& line);

// Weight of water less the air it displaces, (rho_water - rho_air) * g in
// N/m^3: the pressure of one metre of water column.
double waterColumnWeight(const pnFluid& fluid);

// Mean velocity of a pipe's or fitting's flow over its bore, m/s, signed as
// the flow.
double flowVelocity(const pnFluid& fluid, const pnLine& line);

// Static drive S in Pa: the water column from `from` to `to`, corrected for
// the air it displaces, plus or minus the line's `diameter`.
double staticDrive(const pnFluid& fluid, const pnLine& line, double fromElevation, double toElevation);

// The terms of a line's law that stay the same from one evaluation to the
// next, worked out as the law's own expressions work them out: the static
// drive, and for friction (D + D) * density, viscosity * density, the
// clamped roughness k and k / (3.71 D).
struct pnLineTerms {
    double drive, twoDiameterDensity, viscosityDensity, k, roughnessTerm;
};
pnLineTerms lineTerms(const pnFluid& fluid, const pnLine& line, double fromElevation, double toElevation);

// The friction law's terms at |dp| (floored): N = Re * sqrt(lambda), the
// clamped roughness k, the logarithm's argument q, y = 1 / sqrt(lambda), and
// delta = d ln y / d ln N.
struct pnFrictionTerms {
    double w, N, k, q, y, delta;
};
pnFrictionTerms frictionTerms(const pnFluid& fluid, double diameter, double length, double roughness, double dp);
pnFrictionTerms frictionTerms(const pnLineTerms& terms, double diameter, double length, double dp);

// Conductance G = |flow| / |dp| at a pressure difference dp with |dp| >= 1
// (or NaN), and slope = (d|flow|/d|dp|) / G, the law's exact local exponent.
struct pnConductance {
    double G;
    double slope;
};
pnConductance conductance(const pnFluid& fluid, const pnLine& line, double dp, double exponent);
pnConductance conductance(const pnFluid& fluid, const pnLine& line, const pnLineTerms& terms, double dp,
                          double exponent);

// One line in the plain nodal iteration: pending corrections applied to both
// ends, |dp| floored to 1 Pa. `exponentEntry` is the line's entry of the
// iteration's exponent table, read by pumps, written by the pipe laws.
struct pnPlainFlow {
    double flow;
    double coefficient;
    double drive;
};
pnPlainFlow plainLineFlow(const pnFluid& fluid, const pnLine& line, double fromPressure, double toPressure,
                          double fromElevation, double toElevation, double fromCorrection,
                          double toCorrection, int iteration, double& exponentEntry);
pnPlainFlow plainLineFlow(const pnFluid& fluid, const pnLine& line, const pnLineTerms& terms, double fromPressure,
                          double toPressure, double fromCorrection, double toCorrection, int iteration,
                          double& exponentEntry);

// One line in the damped Newton fallback: the same law, but linear through
// zero below 1 Pa so that it is continuous and sign-correct; derivative is
// d|flow|/d|dp|.
struct pnNewtonFlow {
    double flow;
    double derivative;
};
pnNewtonFlow newtonLineFlow(const pnFluid& fluid, const pnLine& line, double fromPressure, double toPressure,
                            double fromElevation, double toElevation);
pnNewtonFlow newtonLineFlow(const pnFluid& fluid, const pnLine& line, const pnLineTerms& terms, double fromPressure,
                            double toPressure);

#endif
