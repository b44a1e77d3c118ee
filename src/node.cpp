#include "node.h"

#include <cstdio>

pnNode::pnNode(double pressure, double demand, double elevation, pnNodeType type)
    : pressure(pressure), demand(demand), elevation(elevation), leakCoefficient(0.0), type(type) {
    // A fixed-pressure node's demand is what the solver finds; a given one is
    // dropped. NaN counts as nonzero, -0.0 as zero.
    if (type == ConstantPressure && !(demand == 0.0)) {
        std::printf("WARNING: Constant Pressure Node with Demand. Setting Demand to 0.\n");
        this->demand = +0.0;
    }
}

void pnNode::print() const {
    std::printf("p=%f, Demand=%f, Elevation=%f, Type=%d, HGL=%f\n", pressure, demand, elevation,
                static_cast<int>(type), elevation + pressure / 10000.0);
}
