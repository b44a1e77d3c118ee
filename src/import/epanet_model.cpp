/*
 * Turns the sections of an EPANET input text into a list of nodes and a list of links in SI units,
 * as a snapshot at time 0. The readers run in a fixed order and share members: the options give
 * the conversion factors, the times and patterns give the demand factors, the nodes give the
 * numbers that links refer to, and the statuses decide which links are left out. A record with a
 * fault is reported through log_ and skipped, and reading goes on with the next one. When
 * operating points will not be resolved, some elements are refused, simplified or reported with a
 * warning.
 */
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

// Kinematic viscosity of the solver's water, m^2/s.
const double waterViscosity = static_cast<double>(pnFluid().viscosity);

// The Colebrook-White roughness (m) whose friction factor is lambda at
// velocity v in a pipe of diameter d; below the smallest roughness, that.
double colebrookRoughness(double lambda, double d, double v) {
    double minimum = pnFluid().minRoughness;
    // Written as negated comparisons so that NaN also ends here.
    if (!(lambda > 0.0) || !(d > 0.0)) return minimum;
    double reynoldsRoot = v * d / waterViscosity * std::sqrt(lambda);
    // Colebrook-White, 1/sqrt(lambda) = -2 log10(2.51 / (Re sqrt(lambda)) + k / (3.71 d)), solved
    // for k. With lambda 0.02, d 0.3 m and v 1 m/s it gives about 0.25 mm. If lambda is lower than
    // even a smooth wall allows, the difference turns negative and the minimum is returned.
    double roughness = 3.7100000381469727 * d * (std::pow(10.0, -1.0 / (2.0 * std::sqrt(lambda))) - 2.51 / reynoldsRoot);
    return std::isfinite(roughness) && roughness > minimum ? roughness : minimum;
}

}  // namespace


// Node numbers start at 1, which leaves 0 free to mean undefined. The error is already logged
// here, so callers only have to skip the record, and must do so before they index nodes with
// number - 1.
int pnEpanetModel::nodeNumber(const char* section, const pnInpRecord& record, size_t field) {
    auto it = nodeIndex_.find(record.fields[field]);
    if (it != nodeIndex_.end()) return it->second;
    log_.error(section, record, "node '" + record.fields[field] + "' is not defined");
    return 0;
}

// The order matters. Nodes need the unit factors from the options and the pattern step and start
// from the times; emitters and links need the node numbers; pipes, pumps and valves ask for
// statuses collected by readStatus; and readValves uses the curves that readPumps loads.
void pnEpanetModel::read(const pnInpText& text) {
    text_ = &text;
    readOptions();
    readTimes();
    readPatterns();
    readNodes();
    readEmitters();
    readStatus();
    readPipes();
    readPumps();
    readValves();
    if (closedLinks_) log_.warn(std::to_string(closedLinks_) + " closed links are left out");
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
                {"CMS", 0.028317}, {"SI", 28.317},  {"US", 448.831}};  // EPANET reads SI as LPS, US as GPM
            std::map<std::string, double> flows;
            // Mass flow in kg/s for one unit of flow, taking a litre of water as 1 kg: GPM gives
            // 28.317 / 448.831 = 0.0631, and LPS gives exactly 1.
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
        } else if (key == "DEMAND" && value == "MODEL" && r.fields.size() > 2) {
            pressureDriven = upperCase(r.fields[2]) == "PDA";
            if (pressureDriven && !options_.resolve)
                log_.warn("[OPTIONS] DEMAND MODEL " + r.fields[2] + " is imported as demand-driven");
        } else if ((key == "MINIMUM" || key == "REQUIRED") && value == "PRESSURE" && r.fields.size() > 2) {
            parseNumber(log_, "OPTIONS", r, 2, key == "MINIMUM" ? minimumPressure : requiredPressure);
        } else if (key == "PRESSURE" && value == "EXPONENT" && r.fields.size() > 2) {
            parseNumber(log_, "OPTIONS", r, 2, pressureExponent);
        } else if (key == "EMITTER" && value == "EXPONENT" && r.fields.size() > 2) {
            parseNumber(log_, "OPTIONS", r, 2, emitterExponent_);
        } else if (key == "PATTERN" && r.fields.size() > 1) {
            defaultPattern_ = r.fields[1];
        } else if ((key == "SPECIFIC" || key == "VISCOSITY") && r.fields.size() > 1) {
            double v = 1.0;
            // The number is taken from the last field because SPECIFIC GRAVITY puts two words
            // before it and VISCOSITY one. A value of 1 means plain water and needs no warning.
            if (parseNumber(log_, "OPTIONS", r, r.fields.size() - 1, v) && v != 1.0)
                log_.warn("[OPTIONS] " + r.fields[0] + " " + r.fields.back() + " is not imported: Kalvex uses water");
        }
    }
    // The factors are set only after the loop, because UNITS may stand below other options. The
    // pressures read above are still in the file's units at this point. They are scaled in place,
    // together with any default not overridden, so this must happen just once.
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
    pressureToPa_ = us_ ? pascalPerPsi : pascalPerMetre;
    powerToHp_ = us_ ? 1.0 : 1.0 / 0.7457;  // EPANET's 0.7457 kW per hp
    minimumPressure *= pressureToPa_;
    requiredPressure *= pressureToPa_;
    if (pressureDriven && options_.resolve && !(requiredPressure > minimumPressure))
        log_.error("[OPTIONS] REQUIRED PRESSURE must exceed MINIMUM PRESSURE");
}

// The factor of a pattern at time 0: the value of the period that the
// pattern start falls in.
double pnEpanetModel::patternFactor(const std::string& id, const char* section, const pnInpRecord& record) {
    // An undefined default pattern, or one named 1, quietly counts as a factor of 1. Any other
    // undefined name is an error, though 1 is still returned so that the caller can carry on and
    // find further errors.
    auto it = patterns_.find(id);
    if (it == patterns_.end() || it->second.empty()) {
        if (id != defaultPattern_ && id != "1") log_.error(section, record, "pattern '" + id + "' is not defined");
        return 1.0;
    }
    const std::vector<double>& values = it->second;
    // The period count stays a double: a tiny step makes it too large
    // for any integer type.
    const double period = patternStep_ > 0.0 ? std::floor(patternStart_ / patternStep_) : 0.0;
    // The pattern repeats after its last value, and fmod keeps the index below the number of
    // values. With a step of 1 h, a start of 26 h and 24 values, period 26 becomes 2 and the third
    // value is used.
    return values[static_cast<size_t>(std::fmod(period, static_cast<double>(values.size())))];
}

// Pattern values run on over continuation lines of the same ID.
void pnEpanetModel::readPatterns() {
    for (const pnInpRecord& r : section("PATT")) {
        // Creates the entry even when no number follows, which is why patternFactor also tests for
        // an empty list.
        std::vector<double>& values = patterns_[r.fields[0]];
        for (size_t k = 1; k < r.fields.size(); ++k) {
            double value = 1.0;
            if (parseNumber(log_, "PATTERNS", r, k, value)) values.push_back(value);
        }
    }
}

// Only PATTERN TIMESTEP and PATTERN START matter for a snapshot at time 0; other times are passed
// over silently. A refused time leaves the earlier value in place.
void pnEpanetModel::readTimes() {
    for (const pnInpRecord& r : section("TIME")) {
        if (r.fields.size() < 3 || upperCase(r.fields[0]) != "PATTERN") continue;
        const std::string key = upperCase(r.fields[1]);
        if (key != "TIMESTEP" && key != "START") continue;
        double hours = hoursOf(r.fields, 2);
        // A pattern period is counted in whole seconds, as EPANET counts it.
        if (!(hours >= 0.0 && hours * 3600.0 < 1e15)) {
            log_.error("TIMES", r, "'" + r.fields[2] + "' is not a time from 0 to 1e15 s");
            continue;
        }
        (key == "TIMESTEP" ? patternStep_ : patternStart_) = hours;
    }
}

void pnEpanetModel::readNodes() {
    auto add = [&](const char* section, const pnInpRecord& r, pnModelNode node) {
        node.id = r.fields[0];
        // The number given is the position in nodes plus one, so index and list must grow
        // together. For a repeated ID emplace changes nothing, and the first definition stays.
        if (!nodeIndex_.emplace(node.id, static_cast<int>(nodes.size()) + 1).second) {
            log_.error(section, r, "the ID is defined twice");
            return;
        }
        nodes.push_back(node);
    };
    // Demands are grouped by junction before the junctions are read, as one junction may have
    // several. The map holds the addresses of the records, not copies, so these must stay in place
    // until the leftovers are reported.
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
            // Removing what has been used leaves behind the demands that no junction claimed,
            // which are reported after the loop.
            demands.erase(listed);
        }
        node.elevation = elevation * lengthToM_;
        // Water drawn from the network is negative here: a demand of 10 GPM with multiplier 1
        // becomes -0.631 kg/s.
        node.demand = -(demand * demandMultiplier_ * flowToKgs_);
        // Looks idle but is not: negating a zero demand gives -0.0, which compares equal to 0.0
        // and is replaced by plain zero.
        if (node.demand == 0.0) node.demand = 0.0;
        // Each number was read successfully, but the products of base, pattern, multiplier and
        // unit factor can still overflow.
        if (!std::isfinite(node.demand) || !std::isfinite(node.elevation)) {
            log_.error("JUNCTIONS", r, "the demand or elevation overflows");
            continue;
        }
        add("JUNCTIONS", r, node);
    }
    for (const auto& [id, records] : demands) log_.error("DEMANDS", *records[0], "junction '" + id + "' is not defined");
    for (const pnInpRecord& r : section("RESE")) {
        pnModelNode node;
        double head = 0.0;
        if (!parseNumber(log_, "RESERVOIRS", r, 1, head)) continue;
        if (r.fields.size() > 2) head *= patternFactor(r.fields[2], "RESERVOIRS", r);
        node.elevation = head * lengthToM_;  // the water surface; the static drive carries the column
        node.fixedHead = true;
        if (!std::isfinite(node.elevation)) {
            log_.error("RESERVOIRS", r, "the head overflows");
            continue;
        }
        add("RESERVOIRS", r, node);
    }
    for (const pnInpRecord& r : section("TANK")) {
        pnModelNode node;
        // A tank given by its elevation alone is a reservoir, as in EPANET.
        double elevation = 0.0, level = 0.0, lowest = 0.0, highest = 0.0;
        if (!parseNumber(log_, "TANKS", r, 1, elevation) || (r.fields.size() > 2 && !parseNumber(log_, "TANKS", r, 2, level)))
            continue;
        if (r.fields.size() > 4) {
            if (!parseNumber(log_, "TANKS", r, 3, lowest) || !parseNumber(log_, "TANKS", r, 4, highest)) continue;
            // EPANET's level test, within its head tolerance of 0.0005 ft.
            const double tolerance = 0.0005 * 0.3048 / lengthToM_;
            // The tolerance was divided by lengthToM_ to match the file's levels: 0.0005 in feet,
            // about 0.00015 in metres. A tank whose lowest and highest levels coincide can be both
            // full and empty.
            node.full = level >= highest - tolerance;
            node.empty = level <= lowest + tolerance;
        }
        node.elevation = (elevation + level) * lengthToM_;
        node.fixedHead = true;
        if (!std::isfinite(node.elevation)) {
            log_.error("TANKS", r, "the head overflows");
            continue;
        }
        add("TANKS", r, node);
    }
    // Read after junctions, reservoirs and tanks so that all of them can be found. Coordinates of
    // an unknown node, or with too few fields, are ignored without an error. A position is stored
    // only when both numbers are valid.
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

double pnEpanetModel::pipeRoughness(double diameter, double value) {
    // A roughness given in the options, in millimetres, overrides the file for every pipe. A
    // negative value means that none was given.
    if (options_.roughnessMm >= 0.0) return options_.roughnessMm * 0.001;
    if (headloss_ == "D-W") return value * roughnessToM_;
    // Equivalent Colebrook-White roughness: the same head loss at the
    // reference velocity.
    const double v = options_.referenceVelocity, g = 9.81;
    double slope;
    if (headloss_ == "H-W") {
        double flow = v * M_PI * diameter * diameter / 4.0;
        // The Hazen-Williams head loss per metre of pipe in SI units, with the coefficient in
        // value. The flow is the one that the reference velocity gives in this bore.
        slope = 10.67 * std::pow(flow, 1.852) / (std::pow(value, 1.852) * std::pow(diameter, 4.871));
    } else {
        double radius = diameter / 4.0;
        // Chezy-Manning, with value as Manning's n and the hydraulic radius of a full pipe, a
        // quarter of its diameter.
        slope = value * value * v * v / std::pow(radius, 4.0 / 3.0);
    }
    // Darcy-Weisbach turned round, lambda = slope * 2 g d / v^2. For a Hazen-Williams coefficient
    // of 130, 0.3 m and 1 m/s the slope is 0.00338, lambda 0.0199 and the roughness about 0.24 mm.
    // At other velocities the two formulas drift apart.
    return colebrookRoughness(slope * 2.0 * g * diameter / (v * v), diameter, v);
}

// Emitters: q = C p^exponent in the model's flow and pressure units.
void pnEpanetModel::readEmitters() {
    if (!options_.resolve && !section("EMIT").empty()) {
        log_.warn("[EMITTERS] are not imported without their operating point (--no-resolve)");
        return;
    }
    for (const pnInpRecord& r : section("EMIT")) {
        int node = nodeNumber("EMITTERS", r, 0);
        double coefficient = 0.0;
        if (!node || !parseNumber(log_, "EMITTERS", r, 1, coefficient)) continue;
        if (coefficient < 0.0) {
            log_.error("EMITTERS", r, "the coefficient is negative");
            continue;
        }
        // Changes C so that the same law holds for kg/s and Pa. The pressure factor has to be
        // raised to the exponent too: with LPS and exponent 0.5, C = 2 becomes 2 /
        // sqrt(pressureToPa_).
        nodes[node - 1].emitter = coefficient * flowToKgs_ / std::pow(pressureToPa_, emitterExponent_);
        nodes[node - 1].emitterExponent = emitterExponent_;
    }
}

// [STATUS], then the controls that act at time 0 (at time 0, or on a
// tank's initial level).
void pnEpanetModel::readStatus() {
    // Later entries overwrite earlier ones, and the controls below write into the same map, so a
    // control that acts at time 0 wins over [STATUS].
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
            applies = hoursOf(r.fields, 5) == 0.0;
        } else if (f.size() >= 8 && f[0] == "LINK" && f[3] == "IF" && f[4] == "NODE") {
            double value = 0.0;
            // Keywords are compared in upper case, but the tank's ID in its original spelling,
            // since IDs are case-sensitive in this model. Only a tank has a level known before the
            // solve; a control on another node is counted as skipped.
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
        // Controls are applied in file order, so the last one that holds at time 0 decides.
        if (applies) status_[r.fields[1]] = f[2];
    }
    if (skipped) log_.warn(std::to_string(skipped) + " controls cannot be evaluated before the solve and are not applied");
}

// Gives the status from [STATUS] or a control if there is one, else the link's own, passed by the
// caller.
std::string pnEpanetModel::statusOf(const std::string& id, const std::string& own) const {
    auto it = status_.find(id);
    return it == status_.end() ? own : it->second;
}

namespace {

// A status word that is a number: a pump's speed or a valve's setting.
bool statusNumber(const std::string& word, double& value) {
    char* end = nullptr;
    const double number = std::strtod(word.c_str(), &end);
    // The whole word must be a finite number: OPEN, 1.2x and INF all return false and leave value
    // as it was, so callers may pass in their default and ignore the result.
    if (end == word.c_str() || *end != '\0' || !std::isfinite(number)) return false;
    value = number;
    return true;
}

}  // namespace

// The index stored is the position in links, counted from 0, unlike node numbers. False means that
// the ID was taken and nothing was added, so a caller must not append parts that depend on the
// link.
bool pnEpanetModel::addLink(const char* section, const pnInpRecord& r, pnModelLink link) {
    if (!linkIndex_.emplace(r.fields[0], static_cast<int>(links.size())).second) {
        log_.error(section, r, "the ID is defined twice");
        return false;
    }
    links.push_back(std::move(link));
    return true;
}

void pnEpanetModel::readPipes() {
    int converted = 0, checkValves = 0;
    for (const pnInpRecord& r : section("PIPE")) {
        if (r.fields.size() < 6) {
            log_.error("PIPES", r, "expected ID, two nodes, length, diameter and roughness");
            continue;
        }
        pnModelLink pipe;
        double length, diameter, roughness, minorLoss = 0.0;
        int from = nodeNumber("PIPES", r, 1), to = nodeNumber("PIPES", r, 2);
        if (!parseNumber(log_, "PIPES", r, 3, length) || !parseNumber(log_, "PIPES", r, 4, diameter) ||
            !parseNumber(log_, "PIPES", r, 5, roughness) ||
            (r.fields.size() > 6 && !parseNumber(log_, "PIPES", r, 6, minorLoss)))
            continue;
        // EPANET's input checks, and a roughness that has a meaning: a
        // Darcy-Weisbach pipe may be smooth, a Hazen-Williams or
        // Chezy-Manning coefficient of 0 would stop all flow.
        if (!(length > 0.0 && diameter > 0.0)) {
            log_.error("PIPES", r, "length and diameter must be positive");
            continue;
        }
        if (headloss_ == "D-W" ? !(roughness >= 0.0) : !(roughness > 0.0)) {
            log_.error("PIPES", r, headloss_ == "D-W" ? "the roughness is negative" : "the roughness coefficient must be positive");
            continue;
        }
        // The test for a nonzero number keeps two undefined nodes, both 0, from being reported as
        // a loop as well.
        if (from && from == to) {
            log_.error("PIPES", r, "the pipe joins node '" + r.fields[1] + "' to itself");
            continue;
        }
        if (minorLoss < 0.0) {
            log_.error("PIPES", r, "the minor loss coefficient is negative");
            continue;
        }
        const std::string own = r.fields.size() > 7 ? upperCase(r.fields[7]) : "OPEN";
        // A closed pipe is dropped before its node numbers are tested, but nodeNumber has already
        // reported undefined ends, so such errors show up for closed pipes too.
        if (statusOf(r.fields[0], own) == "CLOSED") {
            ++closedLinks_;
            continue;
        }
        if (!from || !to) continue;
        // Looks at the pipe's own word and not at statusOf, so a [STATUS] entry of OPEN does not
        // turn a check-valve pipe into a plain one.
        if (own == "CV") {
            ++checkValves;
            pipe.kind = pnLinkKind::CheckPipe;
        }
        pipe.id = r.fields[0];
        pipe.from = from;
        pipe.to = to;
        pipe.length = length * lengthToM_;
        pipe.diameter = diameter * diameterToM_;
        pipe.roughness = pipeRoughness(pipe.diameter, roughness);
        if (options_.roughnessMm < 0.0 && headloss_ != "D-W") ++converted;
        if (minorLoss > 0.0) {
            // The fitting loss in series, through a node at the downstream end.
            pnModelNode joint;
            joint.id = pipe.id + "#minor";
            joint.elevation = nodes[to - 1].elevation;
            joint.hasCoordinates = nodes[to - 1].hasCoordinates;
            joint.x = nodes[to - 1].x;
            joint.y = nodes[to - 1].y;
            nodes.push_back(joint);
            // After the push the size is the joint's number, counted from 1. The joint is not
            // entered in nodeIndex_, so no record of the input can refer to it by name.
            pipe.to = static_cast<int>(nodes.size());
            pnModelLink fitting;
            fitting.id = pipe.id + "#minor";
            fitting.kind = pnLinkKind::Fitting;
            fitting.from = pipe.to;
            fitting.to = to;
            fitting.diameter = pipe.diameter;
            // The loss coefficient has no unit and is taken over unconverted. It refers to the
            // velocity in the pipe's own bore, hence the same diameter.
            fitting.setting = minorLoss;
            if (addLink("PIPES", r, pipe)) links.push_back(fitting);
        } else {
            addLink("PIPES", r, pipe);
        }
    }
    if (converted)
        log_.warn(std::to_string(converted) + " " + headloss_ +
                  " pipes got the Darcy-Weisbach roughness of equal head loss at " +
                  kalvexNumber(options_.referenceVelocity) + " m/s");
    if (checkValves && !options_.resolve)
        log_.warn(std::to_string(checkValves) + " check-valve pipes are imported as plain pipes");
}

// Loads all curves first, for the pumps here and for the GPVs in readValves. The points stay in
// the file's units, because a curve's second column is converted only where it is used.
void pnEpanetModel::readPumps() {
    for (const pnInpRecord& r : section("CURV")) {
        double x, y;
        if (r.fields.size() < 3 || !parseNumber(log_, "CURVES", r, 1, x) || !parseNumber(log_, "CURVES", r, 2, y))
            continue;
        curves_[r.fields[0]].emplace_back(x, y);
    }
    for (const pnInpRecord& r : section("PUMP")) {
        if (r.fields.size() < 3) {
            log_.error("PUMPS", r, "expected ID and two nodes");
            continue;
        }
        int from = nodeNumber("PUMPS", r, 1), to = nodeNumber("PUMPS", r, 2);
        std::string curve, pattern;
        bool supported = true;
        double power = 0.0, speed = 1.0;
        if (r.fields.size() == 4 && parseNumber(log_, "PUMPS", r, 3, power)) {
            // EPANET 1's form: the power alone.
        } else if (r.fields.size() % 2 != 1) {
            // An ID and two nodes make three fields and each keyword adds two, so a complete
            // record has an odd count. A four-field record whose last field is no number ends up
            // here as well.
            log_.error("PUMPS", r, "expected keyword and value pairs after the nodes");
            supported = false;
        }
        for (size_t k = 3; k + 1 < r.fields.size(); k += 2) {
            std::string key = upperCase(r.fields[k]);
            if (key == "HEAD") {
                curve = r.fields[k + 1];
            } else if (key == "SPEED") {
                // The number is parsed before supported is tested, so a second bad value in the
                // record is still reported.
                supported = parseNumber(log_, "PUMPS", r, k + 1, speed) && supported;
            } else if (key == "POWER") {
                supported = parseNumber(log_, "PUMPS", r, k + 1, power) && supported;
            } else if (key == "PATTERN") {
                pattern = r.fields[k + 1];
            } else {
                log_.error("PUMPS", r, key + " is not supported for pumps");
                supported = false;
            }
        }
        if (!supported || !from || !to) continue;
        if (from == to) {
            log_.error("PUMPS", r, "the pump joins node '" + r.fields[1] + "' to itself");
            continue;
        }
        // The speed at time 0: a pattern's value replaces the setting, and
        // [STATUS] or a control replaces both.
        if (!pattern.empty()) speed = patternFactor(pattern, "PUMPS", r);
        const std::string status = statusOf(r.fields[0], "OPEN");
        // Changes the speed only if the status is a number; after a word such as OPEN the setting
        // or pattern value stands. A speed of 0 then counts as closed.
        statusNumber(status, speed);
        if (status == "CLOSED" || speed == 0.0) {
            ++closedLinks_;
            continue;
        }
        if (speed < 0.0) {
            log_.error("PUMPS", r, "the speed is negative");
            continue;
        }
        pnModelLink pump;
        pump.id = r.fields[0];
        pump.from = from;
        pump.to = to;
        pump.kind = pnLinkKind::Pump;
        pump.speed = speed;
        if (curve.empty()) {
            if (!(power > 0.0)) {
                log_.error("PUMPS", r, "a pump needs a head curve or a positive power");
                continue;
            }
            // EPANET's rise of a constant-power pump: 8.814 ft per hp at 1 cfs.
            pump.power = power * powerToHp_ * (8.814 * 0.3048 * pascalPerMetre) * 28.317;
            // One cubic foot per second in kg/s, the flow at which the rise above was taken. The
            // power stored is therefore a rise in Pa times a flow in kg/s.
            pump.designFlow = 28.317;
            if (!options_.resolve) {
                log_.error("PUMPS", r, "a constant-power pump needs its operating point (drop --no-resolve)");
                continue;
            }
            addLink("PUMPS", r, pump);
            continue;
        }
        auto points = curves_.find(curve);
        if (points == curves_.end()) {
            log_.error("PUMPS", r, "head curve '" + curve + "' is not defined");
            continue;
        }
        const auto& p = points->second;
        // EPANET's design point: the point of a one-point curve, the middle
        // one of a three-point curve from no flow, else halfway along.
        const bool threePoint = p.size() == 3 && p[0].first == 0.0;
        if (!p.empty()) {
            // The integer division picks index 0 of one point and index 1 of three. A curve with
            // flows 0, 50, 100 and 150 gets 75, halfway between its first and last.
            const double design = p.size() == 1 || threePoint ? p[p.size() / 2].first
                                                              : 0.5 * (p.front().first + p.back().first);
            pump.designFlow = design * flowToKgs_;
        }
        double a = 0, b = 0, c = 0;
        bool fitted;
        if (p.size() == 1) {
            // One point (Q0, H0) fixes the parabola by assuming a rise of 4/3 H0 at no flow and
            // none at twice Q0. For Q0 = 50 and H0 = 30, A is 40 and B is 40 / 100^2 = 0.004, and
            // at 50 the rise is 40 - 10 = 30 again.
            a = 4.0 / 3.0 * p[0].second;
            c = 2.0;
            b = a / std::pow(2.0 * p[0].first, 2.0);
            fitted = a > 0.0 && p[0].first > 0.0;
        } else if (threePoint) {
            fitted = threePointCurve(p[0].second, p[1].second, p[2].second, p[1].first, p[2].first, a, b, c);
        } else if (options_.resolve && p.size() >= 2) {
            // EPANET's curve of many points: written at its operating point.
            for (const auto& [q, h] : p) pump.curve.emplace_back(q * flowToKgs_, h * headToPa_);
            // The rise at no flow is taken from the first point listed, whatever its flow.
            pump.shutoff = pump.curve[0].second;
            addLink("PUMPS", r, pump);
            continue;
        } else {
            std::vector<double> q, h;
            for (const auto& point : p) {
                q.push_back(point.first);
                h.push_back(point.second);
            }
            // Without an operating point to write the curve at, many points have to be squeezed
            // into the three-parameter law, which may miss the single points; hence the warning.
            fitted = p.size() >= 2 && leastSquaresCurve(q, h, a, b, c);
            if (fitted)
                log_.warn("[PUMPS] " + r.fields[0] + ": curve '" + curve + "' of " + std::to_string(p.size()) +
                          " points is fitted by least squares as H = A - B Q^C");
        }
        if (!fitted) {
            log_.error("PUMPS", r, "curve '" + curve + "' cannot be fitted as H = A - B Q^C");
            continue;
        }
        pump.shutoff = a * headToPa_;                             // rise at no flow, Pa
        // Where A - B Q^C reaches zero. A and B are in the file's units, so the root is taken
        // first and converted afterwards: A = 40, B = 0.004 and C = 2 give 100 flow units.
        pump.noRiseFlow = std::pow(a / b, 1.0 / c) * flowToKgs_;  // flow at no rise, kg/s
        pump.exponent = c;
        if (!std::isfinite(pump.shutoff) || !std::isfinite(pump.noRiseFlow)) {
            log_.error("PUMPS", r, "the head curve overflows");
            continue;
        }
        addLink("PUMPS", r, pump);
    }
}

void pnEpanetModel::readValves() {
    std::vector<std::string> lossyValves, openValves, activeValves;
    std::map<int, double> regulated;  // node -> held pressure
    for (const pnInpRecord& r : section("VALV")) {
        if (r.fields.size() < 6) {
            log_.error("VALVES", r, "expected ID, two nodes, diameter, type and setting");
            continue;
        }
        int from = nodeNumber("VALVES", r, 1), to = nodeNumber("VALVES", r, 2);
        const std::string kind = upperCase(r.fields[4]);
        double diameter, setting = 0.0, minorLoss = 0.0;
        // A GPV's setting is the ID of its head-loss curve.
        if (!parseNumber(log_, "VALVES", r, 3, diameter) ||
            (kind != "GPV" && !parseNumber(log_, "VALVES", r, 5, setting)) ||
            (r.fields.size() > 6 && !parseNumber(log_, "VALVES", r, 6, minorLoss)))
            continue;
        static const std::map<std::string, pnLinkKind> kinds = {
            {"PRV", pnLinkKind::PRV}, {"PSV", pnLinkKind::PSV}, {"FCV", pnLinkKind::FCV},
            {"PBV", pnLinkKind::PBV}, {"TCV", pnLinkKind::TCV}, {"GPV", pnLinkKind::GPV}};
        auto known = kinds.find(kind);
        if (known == kinds.end()) {
            log_.error("VALVES", r, "unknown valve type '" + r.fields[4] + "'");
            continue;
        }
        if (!(diameter > 0.0) || minorLoss < 0.0) {
            log_.error("VALVES", r, "the diameter must be positive and the minor loss not negative");
            continue;
        }
        if (from && from == to) {
            log_.error("VALVES", r, "the valve joins node '" + r.fields[1] + "' to itself");
            continue;
        }
        const std::string status = statusOf(r.fields[0], "ACTIVE");
        if (status == "CLOSED") {
            ++closedLinks_;
            continue;
        }
        if (!from || !to) continue;
        // A number in [STATUS] or in a control replaces the setting from the valve's record; a
        // word leaves it alone.
        statusNumber(status, setting);
        pnModelLink valve;
        valve.id = r.fields[0];
        valve.from = from;
        valve.to = to;
        valve.kind = known->second;
        valve.diameter = diameter * diameterToM_;
        valve.openLoss = minorLoss > 0.0 ? minorLoss : openValveLoss;
        // A GPV set open still follows its curve, as in EPANET.
        valve.fixedStatus = status == "OPEN" && valve.kind != pnLinkKind::GPV;
        // Held open, the valve keeps its kind and is only marked by fixedStatus and its state. The
        // checks below test fixedStatus so that such a valve is neither counted as regulating nor
        // refused as unresolved.
        if (valve.fixedStatus) {
            // A valve held open regulates nothing: a fitting of its minor
            // loss, as EPANET models it.
            valve.state = pnLinkState::Open;
            openValves.push_back(valve.id);
        }
        switch (valve.kind) {
        case pnLinkKind::PRV:
        case pnLinkKind::PSV:
        case pnLinkKind::PBV:
            valve.setting = setting * pressureToPa_;
            break;
        case pnLinkKind::FCV:
            valve.setting = setting * flowToKgs_;
            break;
        case pnLinkKind::GPV: {
            auto points = curves_.find(r.fields[5]);
            if (points == curves_.end() || points->second.empty()) {
                log_.error("VALVES", r, "head-loss curve '" + r.fields[5] + "' is not defined");
                // Inside the switch, continue goes on to the next valve record, while break only
                // leaves the switch.
                continue;
            }
            for (const auto& [q, h] : points->second) valve.curve.emplace_back(q * flowToKgs_, h * headToPa_);
            break;
        }
        default:
            // A TCV's setting is its loss coefficient; none is a valve wide
            // open.
            valve.setting = setting > 0.0 ? setting : openValveLoss;
        }
        if (!std::isfinite(valve.setting)) {
            log_.error("VALVES", r, "the setting overflows");
            continue;
        }
        if ((valve.kind == pnLinkKind::PRV || valve.kind == pnLinkKind::PSV) && !valve.fixedStatus) {
            // A PRV holds the pressure at its downstream node, a PSV at its upstream one. That
            // node must be free to take the pressure, which a reservoir or tank with its fixed
            // head is not.
            int held = valve.kind == pnLinkKind::PRV ? to : from;
            const pnModelNode& node = nodes[held - 1];
            if (node.fixedHead) {
                log_.error("VALVES", r, "a " + kind + " cannot regulate reservoir or tank '" + node.id + "'");
                continue;
            }
            // emplace keeps the first setting for a node and hands it back. Two valves that hold
            // one node at the same pressure are accepted, for instance parallel PRVs; different
            // pressures would contradict each other.
            auto [it, fresh] = regulated.emplace(held, valve.setting);
            if (!fresh && it->second != valve.setting) {
                log_.error("VALVES", r, "node '" + node.id + "' is held at two different pressures");
                continue;
            }
            activeValves.push_back(valve.id);
        }
        const bool unresolved = valve.kind == pnLinkKind::FCV || valve.kind == pnLinkKind::PBV ||
                                valve.kind == pnLinkKind::GPV;
        // These three kinds need the solved flow or pressure to be represented. Without it they
        // are refused, unless the lossy option allows replacing them by a pipe that no longer
        // regulates.
        if (!options_.resolve && unresolved && !valve.fixedStatus) {
            if (!options_.lossy) {
                log_.error("VALVES", r, kind + " valves cannot be represented unresolved (--lossy imports them as open pipes)");
                continue;
            }
            // An open 1 m pipe.
            valve.kind = pnLinkKind::Pipe;
            valve.length = 1.0;
            valve.roughness = 1e-4;
            lossyValves.push_back(valve.id);
        }
        addLink("VALVES", r, valve);
    }
    // Names at most ten valves, each with a space before it, and adds dots when there are more, to
    // keep the warning short for large networks.
    auto list = [](const std::vector<std::string>& ids) {
        std::string text;
        for (size_t k = 0; k < ids.size() && k < 10; ++k) text += " " + ids[k];
        return text + (ids.size() > 10 ? " ..." : "");
    };
    if (!openValves.empty())
        log_.warn(std::to_string(openValves.size()) + " valves held open are imported as fittings (loss coefficient " +
                  "of the valve, or " + kalvexNumber(openValveLoss) + "):" + list(openValves));
    if (!activeValves.empty() && !options_.resolve)
        log_.warn(std::to_string(activeValves.size()) + " PRV/PSV are imported as always active:" + list(activeValves));
    if (!lossyValves.empty())
        log_.warn(std::to_string(lossyValves.size()) + " valves are imported as open 1 m pipes:" + list(lossyValves));
}
