/*
 * Scans a solved system for negative pressures, valves that add energy, pumps outside their range
 * and fast flow, without changing it. Pressures and velocities give one message each, naming the
 * worst case and the number of cases, while valves and pumps give one per offending line and rely
 * on the diagnostics to limit them. Messages wait until all four checks are done and are then
 * flushed together.
 */
#include "diagnostics/implausible_results.h"

#include <cmath>

#include "error.h"
#include "flowlaw.h"

namespace {

// Fastest plausible flow velocity in a pipe or fitting, m/s.
constexpr double highestVelocity = 10.0;

void reportNegativePressures(const pnSystem& system, double columnWeight, pnDiagnostics& diagnostics) {
    int count = 0, lowest = 0;
    for (int k = 1; k <= system.nodeCount; ++k) {
        double pressure = system.nodes[k - 1].pressure;
        // Negated so that a NaN pressure is skipped too; testing for >= 0.0 would let it be
        // counted.
        if (!(pressure < 0.0)) continue;
        ++count;
        // Nodes are numbered from 1, so 0 means none found yet. On a tie the first node stays.
        if (lowest == 0 || pressure < system.nodes[lowest - 1].pressure) lowest = k;
    }
    if (count == 0) return;
    double pressure = system.nodes[lowest - 1].pressure;
    std::string value = pnFormat("pressure %.6g Pa (%.6g m of water)", pressure, pressure / columnWeight);
    diagnostics.aboutNode("negative pressures", lowest,
                          count == 1 ? value + " is the only negative pressure"
                                     : value + pnFormat(" is the lowest of %d negative pressures", count));
}

void reportValves(const pnSystem& system, double columnWeight, pnDiagnostics& diagnostics) {
    for (int i = 1; i <= system.lineCount; ++i) {
        const pnLine& line = system.lines[i - 1];
        if (!line.isValve()) continue;
        // A PRVEnd holds the pressure at its `to` end; any other valve holds it at `from`, with
        // the flow coming from `to`.
        const int regulated = line.type == PRVEnd ? line.to : line.from;
        const int upstream = line.type == PRVEnd ? line.from : line.to;
        const pnNode& held = system.nodes[regulated - 1];
        const pnNode& feed = system.nodes[upstream - 1];
        if (held.type != RegulatePressure) continue;
        // Heads are compared, not pressures, because a valve may rightly hold a higher pressure at
        // a lower node: 30 m of water at elevation 0 is head 30, still below 10 m of water at
        // elevation 25, which is head 35.
        double heldHead = held.elevation + held.pressure / columnWeight;
        double feedHead = feed.elevation + feed.pressure / columnWeight;
        if (heldHead > feedHead)
            diagnostics.aboutLine("valves that add energy", i, [&] {
                return pnFormat("%s adds energy: the head it holds at node %d, %.6g m, is above the head %.6g m at "
                                "node %d upstream",
                                pnLineTypeNames[line.type].data(), regulated, heldHead, feedHead, upstream);
            });
    }
}

void reportPumps(const pnSystem& system, pnDiagnostics& diagnostics) {
    for (int i = 1; i <= system.lineCount; ++i) {
        const pnLine& line = system.lines[i - 1];
        if (!line.isPump()) continue;
        const pnNode& from = system.nodes[line.from - 1];
        const pnNode& to = system.nodes[line.to - 1];
        // dp is the rise the pump faces less its shutoff rise `diameter`,
        // signed so that a forward pump pushes from `from` to `to`.
        double dp = (to.pressure - from.pressure) + staticDrive(system.fluid, line, from.elevation, to.elevation);
        const bool forward = line.type == PumpForward;
        // Undoes the sign of dp to get the rise in the pump's own direction. With a shutoff rise
        // of 500000 Pa, dp = -200000 on a forward pump and dp = 200000 on a reverse one both give
        // 300000 Pa.
        double rise = forward ? dp + line.diameter : line.diameter - dp;
        double flow = forward ? line.flow : -line.flow;
        // Both tests are strict, so a pump standing still or exactly at its shutoff rise is within
        // range. Both can hold at once and then share one message.
        const bool backwards = flow < 0.0, beyondShutoff = rise > line.diameter;
        if (!backwards && !beyondShutoff) continue;
        diagnostics.aboutLine("pumps out of their range", i, [&] {
            std::string text = std::string(pnLineTypeNames[line.type]) + " ";
            if (backwards) text += pnFormat("runs backwards, %.6g kg/s against its direction", -flow);
            if (beyondShutoff)
                text += pnFormat("%sfaces a rise of %.6g Pa, beyond its shutoff rise of %.6g Pa",
                                 backwards ? "; it " : "", rise, line.diameter);
            return text;
        });
    }
}

void reportVelocities(const pnSystem& system, pnDiagnostics& diagnostics) {
    int count = 0, fastest = 0;
    double highest = 0.0;
    for (int i = 1; i <= system.lineCount; ++i) {
        const pnLine& line = system.lines[i - 1];
        // A pump keeps its shutoff rise in `diameter`, so only plain lines are measured here. The
        // negated test also drops a NaN diameter.
        if (line.type != Line || !(line.diameter > 0.0)) continue;
        pnLaw law = lawOf(line);
        if (law != pnLaw::Friction && law != pnLaw::LocalLoss) continue;
        // The sign is dropped so that flow against the line's direction is judged by its speed as
        // well.
        double velocity = std::fabs(flowVelocity(system.fluid, line));
        if (!(velocity > highestVelocity)) continue;
        ++count;
        // `highest` starts at 0 and velocities here exceed 10, so the first one counted sets
        // `fastest`; a later equal one does not replace it.
        if (velocity > highest) {
            highest = velocity;
            fastest = i;
        }
    }
    if (count == 0) return;
    diagnostics.aboutLine("high velocities", fastest,
                          count == 1 ? pnFormat("velocity %.3g m/s is above %g m/s", highest, highestVelocity)
                                     : pnFormat("velocity %.3g m/s is the highest of %d above %g m/s", highest, count,
                                                highestVelocity));
}

}  // namespace

void pnReportImplausibleResults(const pnSystem& system, pnDiagnostics& diagnostics) {
    // Pascals per metre of water: dividing a pressure by it gives metres, which can be added to an
    // elevation.
    const double columnWeight = waterColumnWeight(system.fluid);
    reportNegativePressures(system, columnWeight, diagnostics);
    reportValves(system, columnWeight, diagnostics);
    reportPumps(system, diagnostics);
    reportVelocities(system, diagnostics);
    diagnostics.flush();
}
