#include "line.h"

#include <cstdio>

pnLine::pnLine(double diameter, double length, double roughness, int from, int to, pnLineType type)
    : diameter(diameter), length(length), roughness(roughness), from(from), to(to), flow(0.0),
      type(type), exponent(defaultPumpExponent) {}

void pnLine::print() const {
    std::printf("DN=%f, Length=%f, Flow=%f, Roughness=%f, From=%d, To=%d, Type=%d\n", diameter, length,
                flow, roughness, from, to, static_cast<int>(type));
}
