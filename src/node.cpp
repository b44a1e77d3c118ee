#include "node.h"

#include <cstdio>
#include <string>

#include "format.h"

pnNode::pnNode(double pressure, double demand, double elevation, pnNodeType type)
    : pressure(pressure), demand(demand), elevation(elevation), leakCoefficient(0.0), type(type) {
    // A fixed-pressure node's demand is what the solver finds; a given one is
    // dropped. NaN counts as nonzero, -0.0 as zero.
    if (type == ConstantPressure && !(demand == 0.0)) {
        std::printf("WARNING: Constant Pressure Node with Demand. Setting Demand to 0.\n");
        this->demand = +0.0;
    }
}

// "p=%f, Demand=%f, Elevation=%f, Type=%d, HGL=%f\n"
void pnNode::print() const {
    std::string text = "p=";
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
    std::fputs(text.c_str(), stdout);
}
