/*
 * Fits H = a - b q^c to pump curve points, exactly through three of them or by least squares over
 * many. Both functions return false when no usable curve results, and a, b and c count only when
 * they return true.
 */
#include "pump_curve.h"

#include <cmath>

bool threePointCurve(double h0, double h1, double h2, double q1, double q2, double& a, double& b, double& c) {
    if (h0 <= 0.0 || h0 - h1 <= 0.0 || h1 - h2 <= 0.0 || q1 <= 0.0 || q2 - q1 <= 0.0) return false;
    a = h0;
    // Taking the heads from h0 leaves b q1^c and b q2^c, whose ratio is (q2/q1)^c.
    c = std::log((h0 - h2) / (h0 - h1)) / std::log(q2 / q1);
    if (!(c > 0.0 && c <= 20.0)) return false;
    b = (h0 - h1) / std::pow(q1, c);
    return b > 0.0;
}

bool leastSquaresCurve(const std::vector<double>& q, const std::vector<double>& h, double& a, double& b, double& c) {
    auto fit = [&](double exponent, double& fa, double& fb) {
        double n = static_cast<double>(q.size()), sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (size_t i = 0; i < q.size(); ++i) {
            double x = std::pow(q[i], exponent);
            sx += x;
            sy += h[i];
            sxx += x * x;
            sxy += x * h[i];
        }
        double det = n * sxx - sx * sx;
        // Equal x values leave the slope undefined; fa and fb are then not written.
        if (det == 0.0) return HUGE_VAL;
        double slope = (n * sxy - sx * sy) / det;
        fa = (sy - slope * sx) / n;
        fb = -slope;
        double residual = 0.0;
        for (size_t i = 0; i < q.size(); ++i) {
            double e = h[i] - (fa - fb * std::pow(q[i], exponent));
            residual += e * e;
        }
        return residual;
    };
    double lo = 0.2, hi = 20.0, ta, tb;
    const double ratio = 0.6180339887498949;
    for (int i = 0; i < 200; ++i) {
        double m1 = hi - ratio * (hi - lo), m2 = lo + ratio * (hi - lo);
        if (fit(m1, ta, tb) < fit(m2, ta, tb))
            hi = m2;
        else
            lo = m1;
    }
    c = 0.5 * (lo + hi);
    // ta and tb belong to trial exponents, so a and b are fitted anew.
    fit(c, a, b);
    return a > 0.0 && b > 0.0 && std::isfinite(a) && std::isfinite(b);
}
