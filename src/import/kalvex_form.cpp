#include "kalvex_form.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "flowlaw.h"

namespace {

const double density = pnFluid().density;
// 1.1107 = pi * sqrt(2) / 4, as the solver's local-loss law has it.
constexpr double lossFactor = 1.1107;
// The diameter of an outlet's fitting; any would do.
constexpr double outletDiameter = 0.1;

pnLine fitting(double diameter, double coefficient, int from, int to) {
    return pnLine(diameter, -coefficient, 0.0, from, to, Line);
}

// A curve's value at a flow: its points joined by straight lines, the end
// segments extended; and its slope there.
std::pair<double, double> curveAt(const std::vector<std::pair<double, double>>& curve, double flow) {
    if (curve.size() == 1) return {curve[0].second, 0.0};
    size_t k = 1;
    while (k + 1 < curve.size() && curve[k].first < flow) ++k;
    const auto& [q0, h0] = curve[k - 1];
    const auto& [q1, h1] = curve[k];
    if (q1 == q0) return {h1, 0.0};
    const double slope = (h1 - h0) / (q1 - q0);
    return {h0 + slope * (flow - q0), slope};
}

// A pump of the model as the solver's pump law: rise at no flow (Pa), flow
// at no rise (kg/s), exponent. A pump given by its power or by a curve of
// many points is the curve H = A - B Q^2 through its operating point
// (Q*, H*) with the slope there, -S: B = S / (2 Q*), A = H* + S Q* / 2; for
// rise = power / flow that is A = 1.5 H*.
pnLine pumpLine(const pnModelLink& pump, int from, int to) {
    double shutoff, noRiseFlow, exponent = 2.0;
    if (pump.power > 0.0 || !pump.curve.empty()) {
        const double q = pump.flow, s = pump.speed;
        double rise, slope;
        if (pump.power > 0.0) {
            rise = pump.power / q;
            slope = rise / q;
        } else {
            // The affinity laws on the curve: H_s(Q) = s^2 H(Q / s).
            auto [h, dh] = curveAt(pump.curve, q / s);
            rise = s * s * h;
            slope = -s * dh;
        }
        // A curve that does not fall there is given a slight fall.
        slope = std::max(slope, 1e-3 * std::fabs(rise) / q);
        shutoff = rise + slope * q / 2.0;
        noRiseFlow = std::sqrt(shutoff / (slope / (2.0 * q)));
    } else {
        // The affinity laws: H = s^2 A - B s^(2-C) Q^C.
        shutoff = pump.speed * pump.speed * pump.shutoff;
        noRiseFlow = pump.speed * pump.noRiseFlow;
        exponent = pump.exponent;
    }
    pnLine line(shutoff, noRiseFlow, 0.0, from, to, PumpForward);
    line.exponent = exponent;
    return line;
}

}  // namespace

double fittingFlow(double k, double d, double dp) { return ((d * d) * lossFactor) * std::sqrt(density * dp / k); }

double fittingCoefficient(double d, double flow, double dp) {
    const double area = (d * d) * lossFactor;
    return density * dp * area * area / (flow * flow);
}

pnKalvexForm kalvexForm(const pnEpanetModel& model, bool outlets) {
    const int n = static_cast<int>(model.nodes.size());
    // Which links are lines, and which FCVs carry their setting as demands.
    std::vector<bool> transfer(model.links.size(), false);
    for (size_t i = 0; i < model.links.size(); ++i)
        transfer[i] = model.links[i].kind == pnLinkKind::FCV && model.links[i].state == pnLinkState::Active;
    auto isLine = [&](size_t i) {
        return model.links[i].state != pnLinkState::Closed && !model.links[i].atTankLimit && !transfer[i];
    };

    // The nodes fed from a reservoir or tank. Check valves and regulating
    // valves pass water one way only, so they feed only their downstream
    // end. An FCV that is the only way to its downstream end cannot hold
    // its flow as a demand: it is a fitting there.
    std::vector<bool> fed;
    for (bool changed = true; changed;) {
        std::vector<std::vector<int>> neighbours(n + 1);
        for (size_t i = 0; i < model.links.size(); ++i) {
            if (!isLine(i)) continue;
            const pnModelLink& l = model.links[i];
            const bool oneWay = l.kind == pnLinkKind::CheckPipe ||
                                ((l.kind == pnLinkKind::PRV || l.kind == pnLinkKind::PSV) && l.state == pnLinkState::Active);
            neighbours[l.from].push_back(l.to);
            if (!oneWay) neighbours[l.to].push_back(l.from);
        }
        fed.assign(n + 1, false);
        std::vector<int> stack;
        for (int j = 1; j <= n; ++j)
            if (model.nodes[j - 1].fixedHead) fed[j] = true, stack.push_back(j);
        while (!stack.empty()) {
            int j = stack.back();
            stack.pop_back();
            for (int k : neighbours[j])
                if (!fed[k]) fed[k] = true, stack.push_back(k);
        }
        changed = false;
        for (size_t i = 0; i < model.links.size(); ++i)
            if (transfer[i] && fed[model.links[i].from] && !fed[model.links[i].to]) transfer[i] = false, changed = true;
    }

    pnKalvexForm form;
    form.number.assign(n, 0);
    std::vector<double> demand(n + 1, 0.0);
    std::vector<double> held(n + 1, NAN);  // pressure held by a regulating valve
    for (size_t i = 0; i < model.links.size(); ++i) {
        const pnModelLink& l = model.links[i];
        if (transfer[i]) {
            demand[l.from] -= l.setting;
            demand[l.to] += l.setting;
        } else if (l.state == pnLinkState::Active && (l.kind == pnLinkKind::PRV || l.kind == pnLinkKind::PSV) &&
                   fed[l.from] && fed[l.to]) {
            held[l.kind == pnLinkKind::PRV ? l.to : l.from] = l.setting;
        }
    }
    struct Outlet {
        int node;
        double pressure, coefficient;
    };
    std::vector<Outlet> outletList;
    for (int j = 1; j <= n; ++j) {
        if (!fed[j]) continue;
        const pnModelNode& node = model.nodes[j - 1];
        form.modelNode.push_back(j);
        form.number[j - 1] = static_cast<int>(form.nodes.size()) + 1;
        if (node.fixedHead) {
            form.nodes.emplace_back(0.0, 0.0, node.elevation, ConstantPressure);
            continue;
        }
        if (!std::isnan(held[j])) {
            form.nodes.emplace_back(held[j], node.demand + demand[j], node.elevation, RegulatePressure);
            continue;
        }
        // An outlet's law q(p) through a threshold pressure, and where it is
        // met: the operating pressure, or 1 m above the threshold before
        // there is one.
        auto outlet = [&](double threshold, const std::function<double(double)>& flowAt) {
            const double p = node.pressure > threshold ? node.pressure : threshold + pascalPerMetre;
            outletList.push_back({form.number[j - 1], threshold,
                                  fittingCoefficient(outletDiameter, flowAt(p), p - threshold)});
        };
        double drawn = node.demand;
        if (model.pressureDriven && node.demand < 0.0) {
            const double full = -node.demand, range = model.requiredPressure - model.minimumPressure;
            auto share = [&](double p) { return full * std::pow((p - model.minimumPressure) / range, model.pressureExponent); };
            if (node.supply == pnModelNode::Supply::None) drawn = 0.0;
            if (node.supply == pnModelNode::Supply::Partial) {
                if (outlets) outlet(model.minimumPressure, share);
                drawn = outlets ? 0.0 : -share(node.pressure);
            }
        }
        if (node.emitter > 0.0) {
            auto law = [&](double p) { return node.emitter * std::pow(p, node.emitterExponent); };
            if (outlets)
                outlet(0.0, law);
            else
                drawn -= node.pressure >= 0.0 ? law(node.pressure) : -law(-node.pressure);
        }
        form.nodes.emplace_back(0.0, drawn + demand[j], node.elevation, UnknownPressure);
    }

    for (size_t i = 0; i < model.links.size(); ++i) {
        const pnModelLink& l = model.links[i];
        if (!isLine(i) || !fed[l.from] || !fed[l.to]) continue;
        const int from = form.number[l.from - 1], to = form.number[l.to - 1];
        const bool open = l.state == pnLinkState::Open;
        switch (l.kind) {
        case pnLinkKind::Pipe:
        case pnLinkKind::CheckPipe:
            form.lines.emplace_back(l.diameter, l.length, l.roughness, from, to, Line);
            break;
        case pnLinkKind::Fitting:
            form.lines.push_back(fitting(l.diameter, l.setting, from, to));
            break;
        case pnLinkKind::Pump:
            form.lines.push_back(pumpLine(l, from, to));
            break;
        case pnLinkKind::PRV:
        case pnLinkKind::PSV:
            if (open)
                form.lines.push_back(fitting(l.diameter, l.openLoss, from, to));
            else
                form.lines.emplace_back(0.0, 0.0, 0.0, from, to, l.kind == pnLinkKind::PRV ? PRVEnd : PRVStart);
            break;
        case pnLinkKind::TCV:
            form.lines.push_back(fitting(l.diameter, open ? l.openLoss : l.setting, from, to));
            break;
        case pnLinkKind::FCV:
            form.lines.push_back(fitting(l.diameter, l.openLoss, from, to));
            break;
        case pnLinkKind::PBV:
        case pnLinkKind::GPV: {
            // Through the drop at the operating flow.
            const double q = std::fabs(l.flow);
            const double drop = l.kind == pnLinkKind::PBV ? l.setting : curveAt(l.curve, q).first;
            const bool fixed = open || !(drop > 0.0) || !(q > 0.0);
            form.lines.push_back(fitting(l.diameter, fixed ? l.openLoss : fittingCoefficient(l.diameter, q, drop), from, to));
            break;
        }
        }
        form.modelLink.push_back(static_cast<int>(i));
    }
    for (const Outlet& o : outletList) {
        form.nodes.emplace_back(o.pressure, 0.0, form.nodes[o.node - 1].elevation, ConstantPressure);
        form.modelNode.push_back(0);
        form.lines.push_back(fitting(outletDiameter, o.coefficient, o.node, static_cast<int>(form.nodes.size())));
        form.modelLink.push_back(-1);
    }
    return form;
}
