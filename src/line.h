#ifndef KALVEX_LINE_H
#define KALVEX_LINE_H

#include <cstddef>
#include <string>
#include <string_view>

#include "format.h"

// Codes are part of the print format and of the document's keywords.
enum pnLineType { Line = 0, PumpForward = 1, PumpReverse = 2, PRVEnd = 3, PRVStart = 4 };
// The document's keyword of each type, by its code (string literals:
// data() ends in a NUL).
inline constexpr std::string_view pnLineTypeNames[] = {"Line", "PumpForward", "PumpReverse", "PRVEnd", "PRVStart"};

// Exponent of a pump's flow law when the document gives none: the usual
// quadratic pump curve.
constexpr double defaultPumpExponent = 2.0;

// One line between two nodes (numbers 1-based). What diameter, length and
// roughness mean depends on the flow law the type and length select; flow in
// kg/s, positive from `from` to `to`.
class pnLine {
public:
    pnLine(double diameter, double length, double roughness, int from, int to, pnLineType type);
    void print() const;
    void appendTo(std::string& out) const;  // the print line
    // Writes the print line to out, which has room for printLength
    // characters; returns its end.
    char* writeTo(char* out) const;
    static constexpr std::size_t printLength = 4 * fixedLength + 100;

    bool isPump() const { return type == PumpForward || type == PumpReverse; }
    bool isValve() const { return type == PRVEnd || type == PRVStart; }

    double diameter;
    double length;
    double roughness;
    int from;
    int to;
    double flow;
    pnLineType type;
    double exponent;  // pumps only: the flow grows like |dp|^(1/exponent)
};

#endif
