#include "operating_point.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "error.h"
#include "flowlaw.h"
#include "system.h"

namespace {

// EPANET's tolerances for its status checks: 0.0005 ft of head, 0.0001 cfs.
constexpr double headTolerance = 0.0005 * 0.3048;
constexpr double flowTolerance = 0.0001 * 28.317;
// The operating point has settled when no flow moves by more than this
// (kg/s, a tenth of the solver's balance) plus 1e-6 of itself, and no
// pressure by more than 1 mm of water plus 1e-6 of itself.
constexpr double flowSettled = 1e-4;
constexpr double pressureSettled = 0.001 * pascalPerMetre;
constexpr int maximumRounds = 100;
// EPANET starts pipes and valves at 1 ft/s: kg/s per m² of their section.
constexpr double startFlowPerArea = 0.3048 * 1000.0;

// Pa per metre of the solver's water column, air displaced: heads that the
// status checks compare are the potentials the solver's flows follow.
const double columnWeight = waterColumnWeight(pnFluid());

bool regulating(const pnModelLink& l) { return l.kind == pnLinkKind::PRV || l.kind == pnLinkKind::PSV; }

// Elements written through their operating point, whose flow the form reads.
bool followsFlow(const pnModelLink& l) {
    return (l.kind == pnLinkKind::Pump && (l.power > 0.0 || !l.curve.empty())) || l.kind == pnLinkKind::PBV ||
           l.kind == pnLinkKind::GPV;
}

bool followsPressure(const pnEpanetModel& model, const pnModelNode& node) {
    return node.emitter > 0.0 || (model.pressureDriven && node.demand < 0.0);
}

std::string firstIds(const std::vector<std::string>& ids) {
    std::string text;
    for (size_t k = 0; k < ids.size() && k < 10; ++k) text += " " + ids[k];
    return text + (ids.size() > 10 ? " ..." : "");
}

}  // namespace

bool pnOperatingPoint::solve(std::string& failure) {
    pnKalvexForm form = kalvexForm(model_, true);
    pnSystem system(form.nodes, form.lines);
    try {
        system.checkLines();
        system.analyze();
    } catch (const pnError& error) {
        failure = error.what();
        return false;
    }
    const int n = static_cast<int>(model_.nodes.size());
    heads_.assign(n + 1, NAN);
    for (int j = 1; j <= n; ++j) {
        const int k = form.number[j - 1];
        if (!k) continue;
        const pnNode& node = system.nodes[k - 1];
        heads_[j] = node.elevation + node.pressure / columnWeight;
        model_.nodes[j - 1].pressure = node.pressure;
    }
    std::vector<double> flows(model_.links.size(), 0.0);
    std::vector<bool> line(model_.links.size(), false);
    for (size_t i = 0; i < form.lines.size(); ++i)
        if (form.modelLink[i] >= 0) flows[form.modelLink[i]] = system.lines[i].flow, line[form.modelLink[i]] = true;
    for (size_t i = 0; i < model_.links.size(); ++i) {
        pnModelLink& l = model_.links[i];
        // An active FCV that is no line carries its setting as demands.
        const bool transfer = l.kind == pnLinkKind::FCV && l.state == pnLinkState::Active && !line[i];
        double q = transfer ? l.setting : flows[i];
        // A pump written through its operating point that delivers nothing
        // there is tried at half the flow: a higher rise. A constant-power
        // pump that passes no flow either way has nowhere to deliver to (a
        // closed valve behind it): it keeps no flow, and closes.
        const bool blocked = l.power > 0.0 && std::fabs(q) < flowTolerance;
        if (l.kind == pnLinkKind::Pump && followsFlow(l) && !(q > 0.0) && !blocked) q = 0.5 * l.flow;
        l.flow = q;
    }
    return true;
}

// EPANET's status checks at the last solution; true when a state changes.
bool pnOperatingPoint::checkStates() {
    bool changed = false;
    // A node cut off from every source has lost its pressure.
    auto head = [&](int node) { return std::isnan(heads_[node]) ? -HUGE_VAL : heads_[node]; };
    for (pnModelLink& l : model_.links) {
        if (l.fixedStatus) continue;
        const double h1 = head(l.from), h2 = head(l.to), q = l.flow;
        pnLinkState s = l.state;
        constexpr auto Active = pnLinkState::Active, Open = pnLinkState::Open, Closed = pnLinkState::Closed;
        switch (l.kind) {
        case pnLinkKind::CheckPipe: {
            double dh = h1 - h2;
            if (dh < -headTolerance || (s != Closed && q < -flowTolerance)) s = Closed;
            else if (dh > headTolerance) s = Active;
            break;
        }
        case pnLinkKind::PRV: {
            const double hset = model_.nodes[l.to - 1].elevation + l.setting / columnWeight;
            // A PRV whose upstream end is fed through it alone passes
            // nothing: closed, not open.
            if (s == Active) s = q < -flowTolerance || std::isinf(h1) ? Closed : h1 < hset - headTolerance ? Open : s;
            else if (s == Open) s = q < -flowTolerance ? Closed : h2 >= hset + headTolerance ? Active : s;
            else if (h1 >= hset + headTolerance && h2 < hset - headTolerance) s = Active;
            else if (h1 < hset - headTolerance && h1 > h2 + headTolerance) s = Open;
            break;
        }
        case pnLinkKind::PSV: {
            const double hset = model_.nodes[l.from - 1].elevation + l.setting / columnWeight;
            if (s == Active) s = q < -flowTolerance ? Closed : h2 > hset + headTolerance ? Open : s;
            else if (s == Open) s = q < -flowTolerance ? Closed : h1 < hset - headTolerance ? Active : s;
            else if (h2 > hset + headTolerance && h1 > h2 + headTolerance) s = Open;
            else if (h1 >= hset + headTolerance && h1 > h2 + headTolerance) s = Active;
            break;
        }
        case pnLinkKind::FCV:
            if (h1 - h2 < -headTolerance || q < -flowTolerance) s = Open;
            else if (s == Open && q >= l.setting) s = Active;
            break;
        case pnLinkKind::PBV: {
            // Open when the valve's own loss at the flow exceeds the setting.
            const double openDrop = std::pow(q / fittingFlow(l.openLoss, l.diameter, 1.0), 2.0);
            s = openDrop > l.setting ? Open : Active;
            break;
        }
        case pnLinkKind::Pump:
            if (l.power > 0.0) {
                // Halved at every solve that it delivers nothing at: a pump
                // that has no flow to give, or nowhere to give it, is closed,
                // as EPANET shows it.
                if (q < flowTolerance) s = Closed;
                break;
            }
            if (!l.curve.empty() && q < flowTolerance) s = Closed;
            {
                // EPANET closes a pump that cannot deliver the rise it faces.
                const double rise = h2 - h1, most = l.speed * l.speed * l.shutoff / columnWeight;
                if (s == Active && rise > most + headTolerance) s = Closed;
                else if (s == Closed && std::isfinite(rise) && rise < most - headTolerance) s = Active;
            }
            break;
        default:
            break;
        }
        changed = changed || s != l.state;
        l.state = s;
    }
    changed = checkTankLimits(head) || changed;
    if (model_.pressureDriven) {
        const double low = model_.minimumPressure, high = model_.requiredPressure;
        const double tolerance = headTolerance * pascalPerMetre;
        for (pnModelNode& node : model_.nodes) {
            if (node.fixedHead || !(node.demand < 0.0)) continue;
            using Supply = pnModelNode::Supply;
            const double p = node.pressure;
            Supply s = node.supply;
            if (s == Supply::Full && p < high - tolerance) s = Supply::Partial;
            else if (s == Supply::None && p > low + tolerance) s = Supply::Partial;
            else if (s == Supply::Partial && p > high + tolerance) s = Supply::Full;
            else if (s == Supply::Partial && p < low - tolerance) s = Supply::None;
            changed = changed || s != node.supply;
            node.supply = s;
        }
    }
    return changed;
}

// EPANET's check of the links at a full or an empty tank: a link that would
// fill a full tank (a pump delivering into it, or a link whose far end
// stands higher or sends water in) or drain an empty one (a pump drawing
// from it, or a link whose far end stands lower) is closed while it would;
// true when one changes.
bool pnOperatingPoint::checkTankLimits(const std::function<double(int)>& head) {
    bool changed = false;
    for (pnModelLink& l : model_.links) {
        const pnModelNode &from = model_.nodes[l.from - 1], &to = model_.nodes[l.to - 1];
        // A link between two tanks is left as it is.
        if (from.fixedHead == to.fixedHead) continue;
        const bool tankFirst = from.fixedHead;
        const pnModelNode& tank = tankFirst ? from : to;
        if (!tank.full && !tank.empty) continue;
        // Out of the tank: its flow, and its head above the far end.
        const double out = tankFirst ? l.flow : -l.flow;
        const double rise = tankFirst ? head(l.from) - head(l.to) : head(l.to) - head(l.from);
        const bool pump = l.kind == pnLinkKind::Pump;
        const bool fills = pump ? !tankFirst : out < -flowTolerance || rise < -headTolerance;
        const bool drains = pump ? tankFirst : rise > headTolerance && out >= -flowTolerance;
        const bool closed = (tank.full && fills) || (tank.empty && drains);
        changed = changed || closed != l.atTankLimit;
        l.atTankLimit = closed;
    }
    return changed;
}

// Flows to start from where the form needs one: 1 m/s through a valve, a
// constant-power pump at the rise between the highest and the lowest fixed
// head, at least 10 m, a pump of many points at the middle of its curve.
void pnOperatingPoint::startingPoint() {
    double highest = -HUGE_VAL, lowest = HUGE_VAL;
    for (const pnModelNode& node : model_.nodes)
        if (node.fixedHead) highest = std::max(highest, node.elevation), lowest = std::min(lowest, node.elevation);
    const double rise = std::max(highest - lowest, 10.0) * pascalPerMetre;
    for (pnModelLink& l : model_.links) {
        if (l.kind == pnLinkKind::Pump && l.power > 0.0) l.flow = l.power / rise;
        if (l.kind == pnLinkKind::Pump && !l.curve.empty())
            l.flow = l.speed * 0.5 * (l.curve.front().first + l.curve.back().first);
        if (l.kind == pnLinkKind::PBV || l.kind == pnLinkKind::GPV)
            l.flow = 1000.0 * M_PI / 4.0 * l.diameter * l.diameter;
    }
}

// EPANET's first trial starts every pipe and valve at 1 ft/s from its first
// node to its second and every pump at its design flow, with every pressure
// valve regulating; a regulating valve's flow after that trial balances the
// node it holds at those starting flows. A valve that trial leaves with
// reverse flow closes, and, as in EPANET, stays closed while its heads do not
// open it: the state the solution keeps depends on that start.
void pnOperatingPoint::firstTrial() {
    std::vector<double> outflow(model_.nodes.size() + 1, 0.0);
    std::vector<double> start(model_.links.size());
    for (size_t i = 0; i < model_.links.size(); ++i) {
        const pnModelLink& l = model_.links[i];
        start[i] = l.kind == pnLinkKind::Pump ? l.speed * l.designFlow
                                              : startFlowPerArea * (M_PI / 4.0 * l.diameter * l.diameter);
        outflow[l.from] += start[i];
        outflow[l.to] -= start[i];
    }
    for (size_t i = 0; i < model_.links.size(); ++i) {
        pnModelLink& l = model_.links[i];
        if (!regulating(l) || l.fixedStatus || l.state != pnLinkState::Active) continue;
        // Through a PRV, what its downstream node passes on; through a PSV,
        // what its upstream node receives.
        const int held = l.kind == pnLinkKind::PRV ? l.to : l.from;
        const double others = outflow[held] - (held == l.from ? start[i] : -start[i]);
        const double drawn = -model_.nodes[held - 1].demand;
        const double q = l.kind == pnLinkKind::PRV ? drawn + others : -(drawn + others);
        if (q < -flowTolerance) l.state = pnLinkState::Closed;
    }
}

void pnOperatingPoint::resolve() {
    startingPoint();
    firstTrial();
    std::string failure;
    int round = 0;
    bool settled = false;
    std::vector<pnModelLink> solvedLinks;
    std::vector<pnModelNode> solvedNodes;
    for (; round < maximumRounds && !settled; ++round) {
        std::vector<double> flows, pressures;
        for (const pnModelLink& l : model_.links) flows.push_back(l.flow);
        for (const pnModelNode& node : model_.nodes) pressures.push_back(node.pressure);
        bool solved = solve(failure);
        if (!solved && round == 0) {
            // With every pressure valve regulating the model may have no
            // solution at all; start again from them all open.
            for (pnModelLink& l : model_.links)
                if (regulating(l) && !l.fixedStatus) l.state = pnLinkState::Open;
            solved = solve(failure);
        }
        if (!solved && round > 0) {
            // The states the last solution gave have none: the last states
            // that had one are written.
            model_.links = solvedLinks;
            model_.nodes = solvedNodes;
            log_.warn("the states of the solve " + std::to_string(round) + " have no solution (" +
                      failure.substr(0, failure.find('\n')) + "); those of the solve before are written");
            break;
        }
        if (!solved) {
            failure = failure.substr(0, failure.find('\n'));
            bool needsPoint = model_.pressureDriven;
            for (const pnModelLink& l : model_.links) needsPoint = needsPoint || followsFlow(l) || l.kind == pnLinkKind::FCV;
            for (const pnModelNode& node : model_.nodes) needsPoint = needsPoint || node.emitter > 0.0;
            if (needsPoint) {
                log_.error("the model cannot be solved at time 0: " + failure);
                return;
            }
            log_.warn("valve states are not resolved: " + failure);
            for (pnModelLink& l : model_.links) l.state = pnLinkState::Active;
            return;
        }
        solvedLinks = model_.links;
        solvedNodes = model_.nodes;
        settled = !checkStates();
        for (size_t i = 0; i < model_.links.size() && settled; ++i)
            if (followsFlow(model_.links[i]) && model_.links[i].state != pnLinkState::Closed)
                settled = std::fabs(model_.links[i].flow - flows[i]) <= flowSettled + 1e-6 * std::fabs(flows[i]);
        for (size_t j = 0; j < model_.nodes.size() && settled; ++j)
            if (followsPressure(model_, model_.nodes[j]))
                settled = std::fabs(model_.nodes[j].pressure - pressures[j]) <=
                          pressureSettled + 1e-6 * std::fabs(pressures[j]);
    }
    report(round, settled);
}

// One warning per kind of element whose state the solution decided or that
// is written through its operating point.
void pnOperatingPoint::report(int rounds, bool settled) {
    int closedChecks = 0, closedValves = 0, openValves = 0;
    bool stateValves = false;
    std::vector<std::string> atTanks, stopped, idle, power, curves, transfers, openFlowValves, breakers, general, emitters, partial;
    for (const pnModelLink& l : model_.links) {
        if (l.atTankLimit) atTanks.push_back(l.id);
        const bool closed = l.state == pnLinkState::Closed, open = l.state == pnLinkState::Open;
        if (l.kind == pnLinkKind::CheckPipe) stateValves = true, closedChecks += closed;
        if (regulating(l) && !l.fixedStatus) stateValves = true, closedValves += closed, openValves += open;
        if (l.kind == pnLinkKind::Pump && closed) (l.power > 0.0 ? idle : stopped).push_back(l.id);
        if (l.kind == pnLinkKind::Pump && l.power > 0.0 && !closed) power.push_back(l.id);
        if (l.kind == pnLinkKind::Pump && !l.curve.empty() && !closed) curves.push_back(l.id);
        if (l.kind == pnLinkKind::FCV && !l.fixedStatus) (open ? openFlowValves : transfers).push_back(l.id);
        if (l.kind == pnLinkKind::PBV && l.state == pnLinkState::Active) breakers.push_back(l.id);
        if (l.kind == pnLinkKind::GPV && !closed) general.push_back(l.id);
    }
    for (const pnModelNode& node : model_.nodes) {
        if (node.emitter > 0.0) emitters.push_back(node.id);
        if (model_.pressureDriven && node.demand < 0.0 && node.supply != pnModelNode::Supply::Full)
            partial.push_back(node.id);
    }
    if (stateValves)
        log_.warn("valve states solved for: " + std::to_string(closedChecks) + " check valves closed, " +
                  std::to_string(closedValves) + " PRV/PSV closed, " + std::to_string(openValves) +
                  " open as fittings");
    auto name = [&](const std::vector<std::string>& ids, const std::string& what) {
        if (!ids.empty()) log_.warn(std::to_string(ids.size()) + " " + what + ":" + firstIds(ids));
    };
    name(atTanks, "links would fill a full tank or drain an empty one and are left out, as EPANET closes them");
    name(stopped, "pumps cannot deliver the rise they face and are left out, as EPANET closes them");
    name(idle, "constant-power pumps carry no flow, with nowhere to deliver to, and are left out, as EPANET leaves them idle");
    name(power, "constant-power pumps are written as the pump curve through their operating point");
    name(curves, "pumps with a head curve of many points are written as the pump curve through their operating point");
    name(transfers, "FCVs hold their flow and are written as that demand at their two ends (exact while active)");
    name(openFlowValves, "FCVs cannot reach their flow and are written open, as fittings");
    name(breakers, "PBVs are written as the fitting of their pressure drop at the operating flow");
    name(general, "GPVs are written as the fitting through their head-loss curve at the operating flow");
    name(emitters, "emitters are written as the demand they draw at the solved pressure");
    name(partial, "pressure-driven demands are written as the demand drawn at the solved pressure");
    if (!settled)
        log_.warn("the operating point did not settle in " + std::to_string(rounds) + " solves; the last one is written");
}
