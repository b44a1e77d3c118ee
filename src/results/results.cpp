/*
 * Converts a solved system from the solver's SI quantities into the records that the writers
 * print. Nodes are handled first, because a link's head loss comes from the heads in metres kept
 * while reading them. Conversion to the chosen units happens as each record is filled, and the
 * lowest node is then picked from the finished records. Nodes and lines are numbered from 1, with
 * number n stored at index n - 1. The units are held by pointer, so they must outlive the results.
 */
#include "results/results.h"

#include <cmath>

#include "error.h"
#include "flowlaw.h"

// US customary units by their exact definitions: the international foot,
// the pound-force per square inch (4.4482216152605 N on 0.00064516 m^2) and
// the US gallon (3.785411784 L) per minute.
const pnUnits pnSIUnits = {"si", "m", "m", 1.0, "kpa", "kPa", 1000.0, "lps", "L/s", 1.0, "mps", "m/s"};
// By the last factor, 1 L/s is about 15.85 gpm.
const pnUnits pnUSUnits = {"us", "ft", "ft", 0.3048, "psi", "psi", 6894.757293168361,
                           "gpm", "gpm", 3.785411784 / 60.0, "fps", "ft/s"};

// Junction leaves the switch for the final return, so a value outside the enum also reads as
// "junction".
const char* pnKindName(pnNodeKind kind) {
    switch (kind) {
    case pnNodeKind::Fixed:
        return "fixed";
    case pnNodeKind::Regulated:
        return "regulated";
    case pnNodeKind::Junction:
        break;
    }
    return "junction";
}

const char* pnKindName(pnLinkKind kind) {
    switch (kind) {
    case pnLinkKind::Fitting:
        return "fitting";
    case pnLinkKind::Connection:
        return "connection";
    case pnLinkKind::Pump:
        return "pump";
    case pnLinkKind::Valve:
        return "valve";
    case pnLinkKind::Pipe:
        break;
    }
    return "pipe";
}

namespace {

pnNodeKind kindOf(const pnNode& node) {
    if (node.type == ConstantPressure) return pnNodeKind::Fixed;
    if (node.type == RegulatePressure) return pnNodeKind::Regulated;
    return pnNodeKind::Junction;
}

// Pumps and valves are settled first, so lawOf is asked about the remaining lines alone.
pnLinkKind kindOf(const pnLine& line) {
    if (line.isPump()) return pnLinkKind::Pump;
    if (line.isValve()) return pnLinkKind::Valve;
    switch (lawOf(line)) {
    case pnLaw::LocalLoss:
        return pnLinkKind::Fitting;
    case pnLaw::ZeroLength:
        return pnLinkKind::Connection;
    default:
        return pnLinkKind::Pipe;
    }
}

// The number must be at least 1. The list may be shorter than the network, or empty, so the size
// is tested before the index: node 12 of a 10-element list is called "node 12".
std::string nameOf(const std::vector<pnElementInfo>& elements, int number, const char* what) {
    if (number <= static_cast<int>(elements.size()) && !elements[number - 1].id.empty())
        return elements[number - 1].id;
    return std::string(what) + " " + std::to_string(number);
}

}  // namespace

pnResults pnCollectResults(const pnSystem& system, const pnDocumentInfo& info, const pnUnits& units) {
    pnResults results;
    results.units = &units;
    results.documentName = info.fileName;
    results.solver = system.outcome;
    const double weight = waterColumnWeight(system.fluid);  // Pa per metre of head
    const double density = system.fluid.density;           // kg/m^3: kg/s to L/s
    // At 1000 kg/m^3 this is 1, so 2 kg/s is 2 L/s, or about 31.70 gpm.
    const double litresPerKilogram = 1000.0 / density;
    const double metres = units.metresPerLength;

    // Heads in metres, kept for the links before they are converted.
    std::vector<double> headMetres(system.nodes.size());
    results.nodes.reserve(system.nodes.size());
    for (int k = 1; k <= system.nodeCount; ++k) {
        const pnNode& node = system.nodes[k - 1];
        pnNodeResult result;
        result.id = nameOf(info.nodes, k, "node");
        result.number = k;
        result.kind = kindOf(node);
        if (k <= static_cast<int>(info.nodes.size())) {
            const pnElementInfo& element = info.nodes[k - 1];
            // Infinite or NaN coordinates count as none, so users of x and y must test this flag
            // first.
            result.hasCoordinates = element.hasCoordinates && std::isfinite(element.x) && std::isfinite(element.y);
            result.x = element.x;
            result.y = element.y;
        }
        // With a weight of 9800 Pa per metre, 98000 Pa is a head of 10 m.
        const double pressureHead = node.pressure / weight;
        headMetres[k - 1] = node.elevation + pressureHead;
        result.elevation = node.elevation / metres;
        result.head = headMetres[k - 1] / metres;
        result.pressureHead = pressureHead / metres;
        result.pressure = node.pressure / units.pascalsPerPressure;
        // Subtracting from 0.0 rather than negating keeps a zero demand at plus zero; negation
        // would give minus zero, which can print as "-0".
        result.demand = ((0.0 - node.demand) * litresPerKilogram) / units.litresPerSecondPerFlow;
        // A fixed node carries the same flow twice with opposite signs, as supply and as demand.
        // Other kinds keep the default supply of 0.
        if (result.kind == pnNodeKind::Fixed)
            result.supply = (node.demand * litresPerKilogram) / units.litresPerSecondPerFlow;
        results.nodes.push_back(std::move(result));
    }

    results.links.reserve(system.lines.size());
    for (int i = 1; i <= system.lineCount; ++i) {
        const pnLine& line = system.lines[i - 1];
        pnLinkResult result;
        result.id = nameOf(info.lines, i, "line");
        result.number = i;
        result.kind = kindOf(line);
        result.from = line.from;
        result.to = line.to;
        const double litresPerSecond = line.flow * litresPerKilogram;
        result.flow = litresPerSecond / units.litresPerSecondPerFlow;
        if (result.hasVelocity()) result.velocity = flowVelocity(system.fluid, line) / metres;
        // Taken in metres from the kept heads and converted once, so it does not depend on the
        // units already applied to the nodes.
        const double headloss = headMetres[line.from - 1] - headMetres[line.to - 1];
        result.headloss = headloss / metres;
        // A forward pump raises the head from `from` to `to`: with 10 m at `from` and 35 m at
        // `to`, the head loss is -25 m and the pump head 25 m. A reverse pump works the other way,
        // so its sign is kept.
        if (line.type == PumpForward) result.pumpHead = (-headloss) / metres;
        if (line.type == PumpReverse) result.pumpHead = headloss / metres;
        results.links.push_back(std::move(result));
    }

    // The first of the lowest, among junctions when there are any.
    for (bool junctionsOnly : {true, false}) {
        for (const pnNodeResult& node : results.nodes) {
            if (junctionsOnly && node.kind != pnNodeKind::Junction) continue;
            // The test for 0 comes first because node(0) would read before the start of the
            // vector. The strict comparison keeps the earlier of two equal pressures.
            if (results.lowestNode == 0 || node.pressure < results.node(results.lowestNode).pressure)
                results.lowestNode = node.number;
        }
        // Without a junction the number is still 0, and the second pass then takes nodes of any
        // kind.
        if (results.lowestNode != 0) break;
    }
    return results;
}

// Returns the line with its newline. The pressure appears twice, as a head in length units and
// then as a pressure in brackets.
std::string pnSummaryLine(const pnResults& results) {
    const pnUnits& units = *results.units;
    std::string line = pnFormat("kalvex: %s, %d iterations, largest imbalance %.3g kg/s",
                                results.solver.byNewton ? "damped Newton" : "plain iteration",
                                results.solver.iterations, results.solver.largestImbalance);
    if (results.lowestNode == 0) return line + "; no nodes\n";
    const pnNodeResult& lowest = results.node(results.lowestNode);
    return line + pnFormat("; lowest pressure %.2f %s (%.1f %s) at %s '%s'\n", lowest.pressureHead,
                           units.lengthLabel, lowest.pressure, units.pressureLabel, pnKindName(lowest.kind),
                           lowest.id.c_str());
}
