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

// "DN=%f, Length=%f, Flow=%f, Roughness=%f, From=%d, To=%d, Type=%d\n"
void pnLine::appendTo(std::string& text) const {
    text += "DN=";
    appendFixed(text, diameter);
    text += ", Length=";
    appendFixed(text, length);
    text += ", Flow=";
    appendFixed(text, flow);
    text += ", Roughness=";
    appendFixed(text, roughness);
    text += ", From=";
    appendInteger(text, from);
    text += ", To=";
    appendInteger(text, to);
    text += ", Type=";
    appendInteger(text, static_cast<int>(type));
    text += '\n';
}
