/*
 * Builds a line with zero flow and renders it as text, with print and appendTo both relying on
 * writeTo for the format.
 */
#include "line.h"

#include <cstdio>
#include <string>

#include "format.h"

pnLine::pnLine(double diameter, double length, double roughness, int from, int to, pnLineType type)
    : diameter(diameter), length(length), roughness(roughness), from(from), to(to), flow(0.0),
      type(type), exponent(defaultPumpExponent) {}

void pnLine::print() const {
    std::string text;
    appendTo(text);
    std::fputs(text.c_str(), stdout);
}

void pnLine::appendTo(std::string& text) const {
    // Besides four fixed-point fields, the literals and newline take 51 characters and three
    // 32-bit integers at most 33, so 84 of the 100 extra.
    char line[printLength];
    // The returned end bounds the copy, so the buffer needs no terminating NUL.
    text.append(line, writeTo(line));
}

// "DN=%f, Length=%f, Flow=%f, Roughness=%f, From=%d, To=%d, Type=%d\n"
char* pnLine::writeTo(char* out) const {
    out = writeFixed(writeLiteral(out, "DN="), diameter);
    out = writeFixed(writeLiteral(out, ", Length="), length);
    out = writeFixed(writeLiteral(out, ", Flow="), flow);
    out = writeFixed(writeLiteral(out, ", Roughness="), roughness);
    out = writeInteger(writeLiteral(out, ", From="), from);
    out = writeInteger(writeLiteral(out, ", To="), to);
    // Written as its numeric code, so PRVEnd prints 3.
    out = writeInteger(writeLiteral(out, ", Type="), static_cast<int>(type));
    *out++ = '\n';
    return out;
}
