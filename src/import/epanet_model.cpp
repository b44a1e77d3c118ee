#include "epanet_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include "flowlaw.h"
#include "kalvex_document.h"
#include "pump_curve.h"

namespace {

// EPANET's 0.4333 psi per foot of water.
constexpr double pascalPerPsi = 0.3048 / 0.4333 * pascalPerMetre;
// Loss coefficient of a valve held open that gives none of its own.
constexpr double openValveLoss = 0.1;

// Kinematic viscosity of the solver's water, m^2/s.
const double waterViscosity = static_cast<double>(pnFluid().viscosity);

// The Colebrook-White roughness (m) whose friction factor is lambda at
// velocity v in a pipe of diameter d; below the smallest roughness, that.
double colebrookRoughness(double lambda, double d, double v) {
    double minimum = pnFluid().minRoughness;
    if (!(lambda > 0.0) || !(d > 0.0)) return minimum;
    double reynoldsRoot = v * d / waterViscosity * std::sqrt(lambda);
    double roughness = 3.7100000381469727 * d * (std::pow(10.0, -1.0 / (2.0 * std::sqrt(lambda))) - 2.51 / reynoldsRoot);
    return std::isfinite(roughness) && roughness > minimum ? roughness : minimum;
}

}  // namespace

int regulatedEnd(const char* type, int from, int to) { return std::string(type) == "PRVEnd" ? to : from; }

int pnEpanetModel::nodeNumber(const char* section, const pnInpRecord& record, size_t field) {
    auto it = nodeIndex_.find(record.fields[field]);
    if (it != nodeIndex_.end()) return it->second;
    log_.error(section, record, "node '" + record.fields[field] + "' is not defined");
    return 0;
}

void pnEpanetModel::read(const pnInpText& text) {
    text_ = &text;
    readOptions();
    readTimes();
    readPatterns();
    readNodes();
    readLinks();
}

void pnEpanetModel::readOptions() {
    for (const pnInpRecord& r : section("OPTI")) {
        const std::string key = upperCase(r.fields[0]);
        const std::string value = r.fields.size() > 1 ? upperCase(r.fields[1]) : "";
        if (key == "UNITS") {
            // EPANET's own factors: its flow units per cubic foot per second,
            // and 28.317 L/s in one.
            static const std::map<std::string, double> perCfs = {
                {"CFS", 1.0},    {"GPM", 448.831}, {"MGD", 0.64632}, {"IMGD", 0.5382}, {"AFD", 1.9837},
                {"LPS", 28.317}, {"LPM", 1699.0},  {"MLD", 2.4466},  {"CMH", 101.94},  {"CMD", 2446.6},
                {"SI", 28.317},  {"US", 448.831}};  // EPANET reads SI as LPS, US as GPM
            std::map<std::string, double> flows;
            for (const auto& [unit, factor] : perCfs) flows[unit] = 28.317 / factor;
            auto it = flows.find(value);
            if (it == flows.end()) {
                log_.error("OPTIONS", r, "unknown flow units '" + value + "'");
                continue;
            }
            flowToKgs_ = it->second;
            us_ = value == "CFS" || value == "GPM" || value == "MGD" || value == "IMGD" || value == "AFD" ||
                  value == "US";
        } else if (key == "HEADLOSS") {
            headloss_ = value;
            if (value != "H-W" && value != "D-W" && value != "C-M") log_.error("OPTIONS", r, "unknown headloss formula");
        } else if (key == "DEMAND" && value == "MULTIPLIER" && r.fields.size() > 2) {
            parseNumber(log_, "OPTIONS", r, 2, demandMultiplier_);
        } else if (key == "DEMAND" && value == "MODEL" && r.fields.size() > 2 && upperCase(r.fields[2]) != "DDA") {
            log_.warn("[OPTIONS] DEMAND MODEL " + r.fields[2] + " is imported as demand-driven");
        } else if (key == "PATTERN" && r.fields.size() > 1) {
            defaultPattern_ = r.fields[1];
        } else if ((key == "SPECIFIC" || key == "VISCOSITY") && r.fields.size() > 1) {
            double v = 1.0;
            if (parseNumber(log_, "OPTIONS", r, r.fields.size() - 1, v) && v != 1.0)
                log_.warn("[OPTIONS] " + r.fields[0] + " " + r.fields.back() + " is not imported: Kalvex uses water");
        }
    }
    if (us_) {
        lengthToM_ = 0.3048;
        diameterToM_ = 0.0254;
        roughnessToM_ = 0.0003048;
    } else {
        lengthToM_ = 1.0;
        diameterToM_ = 0.001;
        roughnessToM_ = 0.001;
    }
    headToPa_ = lengthToM_ * pascalPerMetre;
}

// The factor of a pattern at time 0: the value of the period that the
// pattern start falls in.
double pnEpanetModel::patternFactor(const std::string& id, const char* section, const pnInpRecord& record) {
    auto it = patterns_.find(id);
    if (it == patterns_.end() || it->second.empty()) {
        if (id != defaultPattern_ && id != "1") log_.error(section, record, "pattern '" + id + "' is not defined");
        return 1.0;
    }
    const std::vector<double>& values = it->second;
    long period = patternStep_ > 0.0 ? static_cast<long>(std::floor(patternStart_ / patternStep_)) : 0;
    return values[static_cast<size_t>(period) % values.size()];
}

// Pattern values run on over continuation lines of the same ID.
void pnEpanetModel::readPatterns() {
    for (const pnInpRecord& r : section("PATT")) {
        std::vector<double>& values = patterns_[r.fields[0]];
        for (size_t k = 1; k < r.fields.size(); ++k) {
            double value = 1.0;
            if (parseNumber(log_, "PATTERNS", r, k, value)) values.push_back(value);
        }
    }
}

void pnEpanetModel::readTimes() {
    for (const pnInpRecord& r : section("TIME")) {
        if (r.fields.size() < 3 || upperCase(r.fields[0]) != "PATTERN") continue;
        const std::string key = upperCase(r.fields[1]);
        if (key == "TIMESTEP") patternStep_ = hoursOf(r.fields, 2);
        if (key == "START") patternStart_ = hoursOf(r.fields, 2);
    }
}

void pnEpanetModel::readNodes() {
    auto add = [&](const char* section, const pnInpRecord& r, pnModelNode node) {
        node.id = r.fields[0];
        if (!nodeIndex_.emplace(node.id, static_cast<int>(nodes.size()) + 1).second) {
            log_.error(section, r, "the ID is defined twice");
            return;
        }
        nodes.push_back(node);
    };
    std::map<std::string, std::vector<const pnInpRecord*>> demands;
    for (const pnInpRecord& r : section("DEMA")) demands[r.fields[0]].push_back(&r);

    for (const pnInpRecord& r : section("JUNC")) {
        pnModelNode node;
        double elevation = 0.0, base = 0.0;
        if (!parseNumber(log_, "JUNCTIONS", r, 1, elevation)) continue;
        if (r.fields.size() > 2 && !parseNumber(log_, "JUNCTIONS", r, 2, base)) continue;
        std::string pattern = r.fields.size() > 3 ? r.fields[3] : defaultPattern_;
        double demand = base * patternFactor(pattern, "JUNCTIONS", r);
        // Entries in [DEMANDS] replace the junction's own demand, as in EPANET.
        auto listed = demands.find(r.fields[0]);
        if (listed != demands.end()) {
            demand = 0.0;
            for (const pnInpRecord* d : listed->second) {
                double value = 0.0;
                if (!parseNumber(log_, "DEMANDS", *d, 1, value)) continue;
                demand += value * patternFactor(d->fields.size() > 2 ? d->fields[2] : defaultPattern_, "DEMANDS", *d);
            }
            demands.erase(listed);
        }
        node.elevation = elevation * lengthToM_;
        node.demand = -(demand * demandMultiplier_ * flowToKgs_);
        if (node.demand == 0.0) node.demand = 0.0;
        add("JUNCTIONS", r, node);
    }
    for (const auto& [id, records] : demands) log_.error("DEMANDS", *records[0], "junction '" + id + "' is not defined");
    for (const pnInpRecord& r : section("RESE")) {
        pnModelNode node;
        double head = 0.0;
        if (!parseNumber(log_, "RESERVOIRS", r, 1, head)) continue;
        if (r.fields.size() > 2) head *= patternFactor(r.fields[2], "RESERVOIRS", r);
        node.elevation = head * lengthToM_;  // the water surface; the static drive carries the column
        node.type = "ConstantPressure";
        add("RESERVOIRS", r, node);
    }
    for (const pnInpRecord& r : section("TANK")) {
        pnModelNode node;
        // A tank given by its elevation alone is a reservoir, as in EPANET.
        double elevation = 0.0, level = 0.0;
        if (!parseNumber(log_, "TANKS", r, 1, elevation) || (r.fields.size() > 2 && !parseNumber(log_, "TANKS", r, 2, level)))
            continue;
        node.elevation = (elevation + level) * lengthToM_;
        node.type = "ConstantPressure";
        add("TANKS", r, node);
    }
    for (const pnInpRecord& r : section("COOR")) {
        auto it = nodeIndex_.find(r.fields[0]);
        double x, y;
        if (it == nodeIndex_.end() || r.fields.size() < 3) continue;
        if (!parseNumber(log_, "COORDINATES", r, 1, x) || !parseNumber(log_, "COORDINATES", r, 2, y)) continue;
        pnModelNode& node = nodes[it->second - 1];
        node.hasCoordinates = true;
        node.x = x;
        node.y = y;
    }
}

double pnEpanetModel::pipeRoughness(double diameter, double value, const pnInpRecord& record) {
    if (options_.roughnessMm >= 0.0) return options_.roughnessMm * 0.001;
    if (headloss_ == "D-W") return value * roughnessToM_;
    // Equivalent Colebrook-White roughness: the same head loss at the
    // reference velocity.
    const double v = options_.referenceVelocity, g = 9.81;
    double slope;
    if (headloss_ == "H-W") {
        double flow = v * M_PI * diameter * diameter / 4.0;
        slope = 10.67 * std::pow(flow, 1.852) / (std::pow(value, 1.852) * std::pow(diameter, 4.871));
    } else {
        double radius = diameter / 4.0;
        slope = value * value * v * v / std::pow(radius, 4.0 / 3.0);
    }
    if (!(value > 0.0)) log_.error("PIPES", record, "roughness coefficient must be positive");
    return colebrookRoughness(slope * 2.0 * g * diameter / (v * v), diameter, v);
}

// Link statuses at time 0: [STATUS], then the controls that act at time 0
// (at time 0, or on a tank's initial level). Values: OPEN, CLOSED, or a
// pump speed or valve setting.
void pnEpanetModel::readStatus() {
    for (const pnInpRecord& r : section("STAT"))
        if (r.fields.size() > 1) status_[r.fields[0]] = upperCase(r.fields[1]);
    int skipped = 0;
    for (const pnInpRecord& r : section("CONT")) {
        if (r.fields.size() < 3) continue;
        // LINK id status AT TIME t | LINK id status IF NODE id ABOVE|BELOW value
        std::vector<std::string> f;
        for (const std::string& field : r.fields) f.push_back(upperCase(field));
        bool applies = false;
        if (f.size() >= 6 && f[0] == "LINK" && f[3] == "AT" && f[4] == "TIME") {
            double hours = std::strtod(f[5].c_str(), nullptr);
            applies = hours == 0.0;
        } else if (f.size() >= 8 && f[0] == "LINK" && f[3] == "IF" && f[4] == "NODE") {
            double value = 0.0;
            auto tank = std::find_if(section("TANK").begin(), section("TANK").end(),
                                     [&](const pnInpRecord& t) { return t.fields[0] == r.fields[5]; });
            if (tank != section("TANK").end() && tank->fields.size() > 2 &&
                parseNumber(log_, "CONTROLS", r, 7, value)) {
                // EPANET's level test, with its tolerance.
                double level = std::strtod(tank->fields[2].c_str(), nullptr);
                const double tolerance = 1e-5;
                applies = (f[6] == "ABOVE" && level >= value - tolerance) ||
                          (f[6] == "BELOW" && level <= value + tolerance);
            } else {
                ++skipped;
            }
        } else if (!(f.size() >= 6 && f[3] == "AT")) {
            ++skipped;
        }
        if (applies) status_[r.fields[1]] = f[2];
    }
    if (skipped) log_.warn(std::to_string(skipped) + " controls cannot be evaluated before the solve and are not applied");
}

// A link's state at time 0 from its own status and the overrides. A number
// is a pump's speed (0 closes it) or a valve's setting (it regulates).
std::string pnEpanetModel::linkState(const std::string& id, const std::string& own, bool valve) const {
    auto it = status_.find(id);
    std::string state = it == status_.end() ? own : it->second;
    char* end = nullptr;
    double number = std::strtod(state.c_str(), &end);
    if (end != state.c_str() && *end == '\0') return valve ? "ACTIVE" : number == 0.0 ? "CLOSED" : "OPEN";
    return state;
}

void pnEpanetModel::readLinks() {
    readStatus();
    auto closed = [&](const std::string& id, bool valve) { return linkState(id, "OPEN", valve) == "CLOSED"; };
    std::set<std::string> linkIds;
    auto addLink = [&](const char* section, const pnInpRecord& r, pnModelLink link) {
        if (!linkIds.insert(r.fields[0]).second) log_.error(section, r, "the ID is defined twice");
        links.push_back(link);
    };
    int converted = 0, checkValves = 0, closedLinks = 0;
    std::vector<std::string> activeValves, lossyValves, openValves;

    for (const pnInpRecord& r : section("PIPE")) {
        if (r.fields.size() < 6) {
            log_.error("PIPES", r, "expected ID, two nodes, length, diameter and roughness");
            continue;
        }
        pnModelLink pipe;
        double length, diameter, roughness, minorLoss = 0.0;
        int from = nodeNumber("PIPES", r, 1), to = nodeNumber("PIPES", r, 2);
        if (!parseNumber(log_, "PIPES", r, 3, length) || !parseNumber(log_, "PIPES", r, 4, diameter) ||
            !parseNumber(log_, "PIPES", r, 5, roughness) || (r.fields.size() > 6 && !parseNumber(log_, "PIPES", r, 6, minorLoss)))
            continue;
        const std::string own = r.fields.size() > 7 ? upperCase(r.fields[7]) : "OPEN";
        const std::string state = linkState(r.fields[0], own, false);
        if (state == "CLOSED") {
            ++closedLinks;
            continue;
        }
        if (own == "CV") {
            ++checkValves;
            pipe.valve = pnValveKind::Check;
        }
        if (!from || !to) continue;
        pipe.id = r.fields[0];
        pipe.from = from;
        pipe.to = to;
        pipe.length = length * lengthToM_;
        pipe.diameter = diameter * diameterToM_;
        pipe.roughness = pipeRoughness(pipe.diameter, roughness, r);
        if (options_.roughnessMm < 0.0 && headloss_ != "D-W") ++converted;
        if (minorLoss > 0.0) {
            // The fitting loss in series, through a node at the downstream end.
            pnModelNode joint;
            joint.id = pipe.id + "#minor";
            joint.elevation = nodes[to - 1].elevation;
            nodes.push_back(joint);
            pipe.to = static_cast<int>(nodes.size());
            addLink("PIPES", r, pipe);
            pnModelLink fitting;
            fitting.id = pipe.id + "#minor";
            fitting.from = pipe.to;
            fitting.to = to;
            fitting.diameter = pipe.diameter;
            fitting.length = -minorLoss;
            links.push_back(fitting);
        } else {
            addLink("PIPES", r, pipe);
        }
    }

    std::map<std::string, std::vector<std::pair<double, double>>> curves;
    for (const pnInpRecord& r : section("CURV")) {
        double x, y;
        if (r.fields.size() < 3 || !parseNumber(log_, "CURVES", r, 1, x) || !parseNumber(log_, "CURVES", r, 2, y)) continue;
        curves[r.fields[0]].emplace_back(x, y);
    }
    for (const pnInpRecord& r : section("PUMP")) {
        if (r.fields.size() < 3) {
            log_.error("PUMPS", r, "expected ID and two nodes");
            continue;
        }
        int from = nodeNumber("PUMPS", r, 1), to = nodeNumber("PUMPS", r, 2);
        std::string curve;
        bool supported = true;
        double power;
        if (r.fields.size() == 4 && parseNumber(log_, "PUMPS", r, 3, power)) {
            // EPANET 1's form: the power alone.
            log_.error("PUMPS", r, "constant-power pumps are not supported");
            supported = false;
        } else if (r.fields.size() % 2 != 1) {
            log_.error("PUMPS", r, "expected keyword and value pairs after the nodes");
            supported = false;
        }
        for (size_t k = 3; k + 1 < r.fields.size(); k += 2) {
            std::string key = upperCase(r.fields[k]);
            if (key == "HEAD") {
                curve = r.fields[k + 1];
            } else if (key == "SPEED") {
                double speed;
                if (parseNumber(log_, "PUMPS", r, k + 1, speed) && speed != 1.0) {
                    log_.error("PUMPS", r, "speed settings are not supported");
                    supported = false;
                }
            } else {
                log_.error("PUMPS", r, key == "POWER" ? "constant-power pumps are not supported"
                                                  : key + " is not supported for pumps");
                supported = false;
            }
        }
        if (closed(r.fields[0], false)) {
            ++closedLinks;
            continue;
        }
        if (!supported || !from || !to) continue;
        auto points = curves.find(curve);
        if (curve.empty() || points == curves.end()) {
            log_.error("PUMPS", r, "head curve '" + curve + "' is not defined");
            continue;
        }
        const auto& p = points->second;
        double a = 0, b = 0, c = 0;
        bool fitted;
        if (p.size() == 1) {
            a = 4.0 / 3.0 * p[0].second;
            c = 2.0;
            b = a / std::pow(2.0 * p[0].first, 2.0);
            fitted = a > 0.0 && p[0].first > 0.0;
        } else if (p.size() == 3 && p[0].first == 0.0) {
            fitted = threePointCurve(p[0].second, p[1].second, p[2].second, p[1].first, p[2].first, a, b, c);
        } else {
            std::vector<double> q, h;
            for (const auto& point : p) {
                q.push_back(point.first);
                h.push_back(point.second);
            }
            fitted = p.size() >= 2 && leastSquaresCurve(q, h, a, b, c);
            if (fitted)
                log_.warn("[PUMPS] " + r.fields[0] + ": curve '" + curve + "' of " + std::to_string(p.size()) +
                     " points is fitted by least squares as H = A - B Q^C");
        }
        if (!fitted) {
            log_.error("PUMPS", r, "curve '" + curve + "' cannot be fitted as H = A - B Q^C");
            continue;
        }
        pnModelLink pump;
        pump.id = r.fields[0];
        pump.from = from;
        pump.to = to;
        pump.type = "PumpForward";
        pump.diameter = a * headToPa_;                        // rise at no flow, Pa
        pump.length = std::pow(a / b, 1.0 / c) * flowToKgs_;  // flow at no rise, kg/s
        pump.exponent = c;
        addLink("PUMPS", r, pump);
    }

    std::map<int, double> regulated;  // node -> held pressure
    for (const pnInpRecord& r : section("VALV")) {
        if (r.fields.size() < 6) {
            log_.error("VALVES", r, "expected ID, two nodes, diameter, type and setting");
            continue;
        }
        int from = nodeNumber("VALVES", r, 1), to = nodeNumber("VALVES", r, 2);
        double diameter, setting, minorLoss = 0.0;
        if (!parseNumber(log_, "VALVES", r, 3, diameter) || !parseNumber(log_, "VALVES", r, 5, setting) ||
            (r.fields.size() > 6 && !parseNumber(log_, "VALVES", r, 6, minorLoss)))
            continue;
        if (closed(r.fields[0], true)) {
            ++closedLinks;
            continue;
        }
        if (!from || !to) continue;
        const std::string kind = upperCase(r.fields[4]);
        pnModelLink valve;
        valve.id = r.fields[0];
        valve.from = from;
        valve.to = to;
        valve.diameter = diameter * diameterToM_;
        const bool fixedOpen = linkState(valve.id, "ACTIVE", true) == "OPEN";
        if (fixedOpen) {
            // A valve held open regulates nothing: a fitting of its minor
            // loss, as EPANET models it.
            valve.length = -(minorLoss > 0.0 ? minorLoss : openValveLoss);
            openValves.push_back(valve.id);
        } else if (kind == "PRV" || kind == "PSV") {
            int held = kind == "PRV" ? to : from;
            pnModelNode& node = nodes[held - 1];
            double pressure = setting * (us_ ? pascalPerPsi : pascalPerMetre);
            if (std::string(node.type) == "ConstantPressure") {
                log_.error("VALVES", r, "a " + kind + " cannot regulate reservoir or tank '" + node.id + "'");
                continue;
            }
            auto [it, fresh] = regulated.emplace(held, pressure);
            if (!fresh && it->second != pressure) {
                log_.error("VALVES", r, "node '" + node.id + "' is held at two different pressures");
                continue;
            }
            node.type = "RegulatePressure";
            node.pressure = pressure;
            valve.type = kind == "PRV" ? "PRVEnd" : "PRVStart";
            valve.valve = pnValveKind::Pressure;
            valve.setting = pressure;
            valve.openDiameter = valve.diameter;
            valve.openLoss = minorLoss > 0.0 ? minorLoss : openValveLoss;
            valve.diameter = 0.0;
            activeValves.push_back(valve.id);
        } else if (kind == "TCV") {
            // The setting is the loss coefficient; none is a valve wide open.
            valve.length = -(setting > 0.0 ? setting : openValveLoss);
        } else if (options_.lossy && (kind == "PBV" || kind == "FCV" || kind == "GPV")) {
            valve.length = 1.0;
            valve.roughness = 1e-4;
            lossyValves.push_back(valve.id);
        } else {
            log_.error("VALVES", r, kind + " valves cannot be represented (--lossy imports them as open pipes)");
            continue;
        }
        addLink("VALVES", r, valve);
    }

    if (converted)
        log_.warn(std::to_string(converted) + " " + headloss_ +
             " pipes got the Darcy-Weisbach roughness of equal head loss at " + kalvexNumber(options_.referenceVelocity) +
             " m/s");
    if (checkValves && !options_.resolveValves)
        log_.warn(std::to_string(checkValves) + " check-valve pipes are imported as plain pipes");
    if (closedLinks) log_.warn(std::to_string(closedLinks) + " closed links are left out");
    auto list = [](const std::vector<std::string>& ids) {
        std::string text;
        for (const std::string& id : ids) text += " " + id;
        return text;
    };
    if (!activeValves.empty() && !options_.resolveValves)
        log_.warn(std::to_string(activeValves.size()) + " PRV/PSV are imported as always active:" + list(activeValves));
    if (!openValves.empty())
        log_.warn(std::to_string(openValves.size()) + " valves held open are imported as fittings (loss coefficient " +
             "of the valve, or " + kalvexNumber(openValveLoss) + "):" + list(openValves));
    if (!lossyValves.empty())
        log_.warn(std::to_string(lossyValves.size()) + " valves are imported as open 1 m pipes:" + list(lossyValves));
}

// Nodes with no path to a reservoir or tank cannot be solved; EPANET reports
// them disconnected. They are left out with their lines. Valves pass water
// one way only, so they feed only their downstream end.
void pnEpanetModel::dropUnfedNodes() {
    const int n = static_cast<int>(nodes.size());
    std::vector<std::vector<int>> neighbours(n + 1);
    for (const pnModelLink& link : links) {
        if (std::string(link.type) == "Line" && link.diameter == 0.0) continue;
        neighbours[link.from].push_back(link.to);
        if (link.valve == pnValveKind::None) neighbours[link.to].push_back(link.from);
    }
    std::vector<bool> fed(n + 1, false);
    std::vector<int> stack;
    for (int j = 1; j <= n; ++j)
        if (std::string(nodes[j - 1].type) == "ConstantPressure") {
            fed[j] = true;
            stack.push_back(j);
        }
    while (!stack.empty()) {
        int j = stack.back();
        stack.pop_back();
        for (int k : neighbours[j])
            if (!fed[k]) {
                fed[k] = true;
                stack.push_back(k);
            }
    }
    std::vector<int> renumbered(n + 1, 0);
    std::vector<pnModelNode> kept;
    std::string dropped;
    int count = 0;
    for (int j = 1; j <= n; ++j) {
        if (fed[j]) {
            kept.push_back(nodes[j - 1]);
            renumbered[j] = static_cast<int>(kept.size());
        } else if (++count <= 10) {
            dropped += " " + nodes[j - 1].id;
        }
    }
    if (count == 0) return;
    log_.warn(std::to_string(count) + " nodes without a path to a reservoir or tank are left out:" + dropped +
         (count > 10 ? " ..." : ""));
    std::vector<pnModelLink> keptLinks;
    for (pnModelLink link : links) {
        if (!renumbered[link.from] || !renumbered[link.to]) continue;
        link.from = renumbered[link.from];
        link.to = renumbered[link.to];
        keptLinks.push_back(link);
    }
    nodes.swap(kept);
    links.swap(keptLinks);
    releaseUnregulatedNodes();
}

void pnEpanetModel::releaseUnregulatedNodes() {
    std::vector<bool> held(nodes.size() + 1, false);
    for (const pnModelLink& l : links)
        if (l.valve == pnValveKind::Pressure) held[regulatedEnd(l.type, l.from, l.to)] = true;
    for (size_t j = 1; j <= nodes.size(); ++j)
        if (std::string(nodes[j - 1].type) == "RegulatePressure" && !held[j]) {
            nodes[j - 1].type = "UnknownPressure";
            nodes[j - 1].pressure = 0.0;
        }
}

