#ifndef KALVEX_IMPORT_PUMP_CURVE_H
#define KALVEX_IMPORT_PUMP_CURVE_H

#include <vector>

// Pump head curves H = a - b q^c fitted to an EPANET curve's points.

// Through (0, h0), (q1, h1), (q2, h2), as EPANET fits three points; false
// when the points admit no such curve.
bool threePointCurve(double h0, double h1, double h2, double q1, double q2, double& a, double& b, double& c);

// Least squares over many points, for the direct mapping: linear in a and
// b for each c, c by golden section.
bool leastSquaresCurve(const std::vector<double>& q, const std::vector<double>& h, double& a, double& b, double& c);

#endif
