#ifndef KALVEX_NODE_H
#define KALVEX_NODE_H

#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>

#include "format.h"

// Codes are part of the print format and of the document's keywords.
enum pnNodeType { UnknownPressure = 0, ConstantPressure = 1, RegulatePressure = 2 };
// The document's keyword of each type, by its code (string literals:
// data() ends in a NUL).
inline constexpr std::string_view pnNodeTypeNames[] = {"UnknownPressure", "ConstantPressure", "RegulatePressure"};

// Printed when a node's given demand is dropped (dropsDemand).
constexpr const char* demandWarning = "WARNING: Constant Pressure Node with Demand. Setting Demand to 0.\n";

// One junction of the network. Pressures in Pa, demand in kg/s (positive is
// water fed into the network), elevation in m.
class pnNode {
public:
    pnNode(double pressure, double demand, double elevation, pnNodeType type);
    void print() const;
    void appendTo(std::string& out) const;  // the print line
    // Writes the print line to out, which has room for printLength
    // characters; returns its end.
    char* writeTo(char* out) const;
    static constexpr std::size_t printLength = 5 * fixedLength + 100;

    // A fixed-pressure node's demand is what the solver finds; a given one is
    // dropped. NaN counts as nonzero, -0.0 as zero.
    static bool dropsDemand(pnNodeType type, double demand) { return type == ConstantPressure && !(demand == 0.0); }

    // Whether the leakage terms can change the balance: not for a leakage of
    // +0.0 at a finite pressure, where both are +0.0 (their square roots are
    // then not taken).
    bool leaks() const { return !(leakCoefficient == 0.0 && !std::signbit(leakCoefficient) && std::isfinite(pressure)); }
    // The node's demand less its leakage, as the balances take it.
    double netDemand() const {
        return leaks() ? demand - leakCoefficient * std::sqrt(std::fabs(pressure) / 100000.0) : demand;
    }

    double pressure;
    double demand;
    double elevation;
    double leakCoefficient;
    pnNodeType type;
};

#endif
