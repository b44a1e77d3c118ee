#include "operating_point.h"

#include <cmath>

#include "error.h"
#include "system.h"

namespace {

// EPANET's tolerances for its status checks: 0.0005 ft of head, 0.0001 cfs.
constexpr double headTolerance = 0.0005 * 0.3048;
constexpr double flowTolerance = 0.0001 * 28.317;

}  // namespace

// Solves the model with the valves in their current states: the heads (m)
// of every node (NaN where closed valves cut it off) and the flow of every
// link (0 where closed).
bool pnOperatingPoint::solveWithStates(std::vector<double>& heads, std::vector<double>& flows, std::string& failure) const {
    const int n = static_cast<int>(model_.nodes.size());
    std::vector<bool> held(n + 1, false);
    for (const pnModelLink& l : model_.links)
        if (l.valve == pnValveKind::Pressure && l.state == pnLinkState::Active) held[regulatedEnd(l.type, l.from, l.to)] = true;
    // The lines as the states make them, and the nodes still fed.
    std::vector<pnLine> lines;
    std::vector<int> lineOf(model_.links.size(), -1);
    std::vector<std::vector<int>> neighbours(n + 1);
    for (size_t i = 0; i < model_.links.size(); ++i) {
        const pnModelLink& l = model_.links[i];
        if (l.valve != pnValveKind::None && l.state == pnLinkState::Closed) continue;
        bool fitting = l.valve == pnValveKind::Pressure && l.state == pnLinkState::Open;
        pnLineType type = fitting ? Line : std::string(l.type) == "PumpForward" ? PumpForward
                                       : std::string(l.type) == "PRVEnd"      ? PRVEnd
                                       : std::string(l.type) == "PRVStart"    ? PRVStart
                                                                              : Line;
        lines.emplace_back(fitting ? l.openDiameter : l.diameter, fitting ? -l.openLoss : l.length, l.roughness,
                           l.from, l.to, type);
        lines.back().exponent = l.exponent;
        lineOf[i] = static_cast<int>(lines.size()) - 1;
        neighbours[l.from].push_back(l.to);
        neighbours[l.to].push_back(l.from);
    }
    std::vector<int> number(n + 1, 0), stack;
    std::vector<pnNode> nodes;
    for (int j = 1; j <= n; ++j)
        if (std::string(model_.nodes[j - 1].type) == "ConstantPressure") stack.push_back(j), number[j] = -1;
    while (!stack.empty()) {
        int j = stack.back();
        stack.pop_back();
        for (int k : neighbours[j])
            if (!number[k]) number[k] = -1, stack.push_back(k);
    }
    for (int j = 1; j <= n; ++j) {
        if (!number[j]) continue;
        const pnModelNode& node = model_.nodes[j - 1];
        bool regulated = std::string(node.type) == "RegulatePressure";
        pnNodeType type = std::string(node.type) == "ConstantPressure" ? ConstantPressure
                          : regulated && held[j]                       ? RegulatePressure
                                                                       : UnknownPressure;
        nodes.emplace_back(type == RegulatePressure ? node.pressure : 0.0, node.demand, node.elevation, type);
        number[j] = static_cast<int>(nodes.size());
    }
    std::vector<pnLine> fed;
    std::vector<int> fedLine(lines.size(), -1);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (number[lines[i].from] <= 0 || number[lines[i].to] <= 0) continue;
        fed.push_back(lines[i]);
        fed.back().from = number[lines[i].from];
        fed.back().to = number[lines[i].to];
        fedLine[i] = static_cast<int>(fed.size()) - 1;
    }
    pnSystem system(std::move(nodes), std::move(fed));
    try {
        system.checkLines();
        system.analyze();
    } catch (const pnError& error) {
        failure = error.what();
        return false;
    }
    heads.assign(n + 1, NAN);
    for (int j = 1; j <= n; ++j)
        if (number[j] > 0) {
            const pnNode& node = system.nodes[number[j] - 1];
            heads[j] = node.elevation + node.pressure / pascalPerMetre;
        }
    flows.assign(model_.links.size(), 0.0);
    for (size_t i = 0; i < model_.links.size(); ++i)
        if (lineOf[i] >= 0 && fedLine[lineOf[i]] >= 0) flows[i] = system.lines[fedLine[lineOf[i]]].flow;
    return true;
}

// The states EPANET's status checks give check valves, PRVs and PSVs at the
// solution: solve, check every valve, and solve again until none changes.
void pnOperatingPoint::resolve() {
    std::vector<double> heads, flows;
    std::string failure;
    int round = 0;
    for (; round < 20; ++round) {
        bool solved = solveWithStates(heads, flows, failure);
        if (!solved && round == 0) {
            // With every pressure valve regulating the model may have no
            // solution at all; start again from them all open.
            for (pnModelLink& l : model_.links)
                if (l.valve == pnValveKind::Pressure) l.state = pnLinkState::Open;
            solved = solveWithStates(heads, flows, failure);
        }
        if (!solved) {
            log_.warn("valve states are not resolved: " + failure.substr(0, failure.find('\n')));
            for (pnModelLink& l : model_.links) l.state = pnLinkState::Active;
            return;
        }
        bool changed = false;
        for (size_t i = 0; i < model_.links.size(); ++i) {
            pnModelLink& l = model_.links[i];
            if (l.valve == pnValveKind::None) continue;
            // A node cut off from every source has lost its pressure.
            auto head = [&](int node) { return std::isnan(heads[node]) ? -HUGE_VAL : heads[node]; };
            const double h1 = head(l.from), h2 = head(l.to), q = flows[i];
            pnLinkState s = l.state;
            if (l.valve == pnValveKind::Check) {
                double dh = h1 - h2;
                if (dh < -headTolerance || (s != pnLinkState::Closed && q < -flowTolerance)) s = pnLinkState::Closed;
                else if (dh > headTolerance) s = pnLinkState::Active;
            } else if (std::string(l.type) == "PRVEnd") {
                const double hset = model_.nodes[l.to - 1].elevation + l.setting / pascalPerMetre;
                if (s == pnLinkState::Active) s = q < -flowTolerance ? pnLinkState::Closed : h1 < hset - headTolerance ? pnLinkState::Open : s;
                else if (s == pnLinkState::Open) s = q < -flowTolerance ? pnLinkState::Closed : h2 >= hset + headTolerance ? pnLinkState::Active : s;
                else if (h1 >= hset + headTolerance && h2 < hset - headTolerance) s = pnLinkState::Active;
                else if (h1 < hset - headTolerance && h1 > h2 + headTolerance) s = pnLinkState::Open;
            } else {
                const double hset = model_.nodes[l.from - 1].elevation + l.setting / pascalPerMetre;
                if (s == pnLinkState::Active) s = q < -flowTolerance ? pnLinkState::Closed : h2 > hset + headTolerance ? pnLinkState::Open : s;
                else if (s == pnLinkState::Open) s = q < -flowTolerance ? pnLinkState::Closed : h1 < hset - headTolerance ? pnLinkState::Active : s;
                else if (h2 > hset + headTolerance && h1 > h2 + headTolerance) s = pnLinkState::Open;
                else if (h1 >= hset + headTolerance && h1 > h2 + headTolerance) s = pnLinkState::Active;
            }
            changed = changed || s != l.state;
            l.state = s;
        }
        if (!changed) break;
    }
    applyStates();
    if (round == 20) log_.warn("valve states did not settle in 20 solves; the last ones are written");
}

// Writes the resolved states into the model: closed valves are left out, open
// pressure valves become fittings, and their nodes are no longer held.
void pnOperatingPoint::applyStates() {
    int closedChecks = 0, closed = 0, open = 0;
    std::vector<pnModelLink> links;
    for (pnModelLink l : model_.links) {
        if (l.valve == pnValveKind::Check && l.state == pnLinkState::Closed) {
            ++closedChecks;
            continue;
        }
        if (l.valve == pnValveKind::Pressure) {
            if (l.state == pnLinkState::Closed) {
                ++closed;
                continue;
            }
            if (l.state == pnLinkState::Open) {
                ++open;
                l.type = "Line";
                l.valve = pnValveKind::None;
                l.diameter = l.openDiameter;
                l.length = -l.openLoss;
            }
        }
        links.push_back(l);
    }
    model_.links.swap(links);
    model_.releaseUnregulatedNodes();
    log_.warn("valve states solved for: " + std::to_string(closedChecks) + " check valves closed, " +
         std::to_string(closed) + " PRV/PSV closed, " + std::to_string(open) + " open as fittings");
    model_.dropUnfedNodes();
}

