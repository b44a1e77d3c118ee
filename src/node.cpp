#include "node.h"

#include <cstdio>
#include <string>

#include "format.h"

pnNode::pnNode(double pressure, double demand, double elevation, pnNodeType type)
    : pressure(pressure), demand(demand), elevation(elevation), leakCoefficient(0.0), type(type) {
    if (dropsDemand(type, demand)) {
        std::fputs(demandWarning, stdout);
        this->demand = +0.0;
    }
}

void pnNode::print() const {
    std::string text;
    appendTo(text);
    std::fputs(text.c_str(), stdout);
}

// "p=%f, Demand=%f, Elevation=%f, Type=%d, HGL=%f\n"
void pnNode::appendTo(std::string& text) const {
    text += "p=";
    appendFixed(text, pressure);
    text += ", Demand=";
    appendFixed(text, demand);
    text += ", Elevation=";
    appendFixed(text, elevation);
    text += ", Type=";
    appendInteger(text, static_cast<int>(type));
    text += ", HGL=";
    appendFixed(text, elevation + pressure / 10000.0);
    text += '\n';
}
