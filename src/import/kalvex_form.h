#ifndef KALVEX_IMPORT_KALVEX_FORM_H
#define KALVEX_IMPORT_KALVEX_FORM_H

#include <vector>

#include "epanet_model.h"
#include "line.h"
#include "node.h"

// The Kalvex nodes and lines an EPANET model is in its current states and
// at its current operating point, without the nodes that no source feeds.
struct pnKalvexForm {
    std::vector<pnNode> nodes;
    std::vector<pnLine> lines;
    std::vector<int> modelNode;  // of each node: the model's node (1-based), or 0 for an outlet
    std::vector<int> modelLink;  // of each line: the model's link (0-based), or -1 for an outlet
    std::vector<int> number;     // of each model node (0-based): its node number, or 0 when cut off
};

// With `outlets`, every emitter and partly supplied pressure-driven demand
// is a fitting to a node held at its threshold pressure, through the
// current operating point, so that the solver finds the pressure it
// follows; without, it is the demand drawn at the operating point.
pnKalvexForm kalvexForm(const pnEpanetModel& model, bool outlets);

// Flow through a fitting of loss coefficient k and diameter d at the
// pressure drop dp (Pa, >= 0), and the coefficient for a given flow and drop.
double fittingFlow(double k, double d, double dp);
double fittingCoefficient(double d, double flow, double dp);

#endif
