/*
 * Turns the text of an EPANET model into a Kalvex network document. convert sorts the lines by
 * section into sections_, then reads options, times and patterns, then nodes, then links, since
 * nodes need the units and pattern factors and links need the node numbers. Nodes are numbered
 * from 1 by their place in nodes_, and links refer to them by that number. Mistakes in the model
 * are collected in errors_, and unfed nodes are dropped and valve states solved only while it is
 * empty. Those two steps rewrite nodes_ and links_, and writeDocument prints what they leave.
 */
#include "importer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <set>
#include <sstream>

#include "error.h"
#include "flowlaw.h"
#include "system.h"

namespace {

// Water: 1 L is 1 kg; a metre of water column is 9810 Pa.
constexpr double pascalPerMetre = 9810.0;
// EPANET's 0.4333 psi per foot of water.
constexpr double pascalPerPsi = 0.3048 / 0.4333 * pascalPerMetre;
// Loss coefficient of a valve held open that gives none of its own.
constexpr double openValveLoss = 0.1;

// The cast to unsigned char is needed because toupper is undefined for most negative values, and
// bytes above 0x7f are negative where char is signed.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The length of the valid UTF-8 sequence of an XML character at `at`, or 0.
size_t utf8Length(const std::string& text, size_t at) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    // The high bits of the lead byte give the length: 0xC3 starts with 110, so two bytes. A stray
    // continuation byte such as 0xA9 gives 0.
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
    if (length == 0 || at + length > text.size()) return 0;
    // The mask keeps the lead byte's share of the code: 0x1f for two bytes, 0x0f for three, 0x07
    // for four.
    unsigned long code = length == 1 ? lead : lead & (0x7f >> length);
    for (size_t k = 1; k < length; ++k) {
        const unsigned char c = static_cast<unsigned char>(text[at + k]);
        if ((c >> 6) != 0x2) return 0;
        code = (code << 6) | (c & 0x3f);
    }
    // A code below the smallest for its length is an overlong form: 0xC0 0xAF would decode to
    // 0x2F, under 0x80, and is refused. Surrogates, 0xFFFE and 0xFFFF are refused because XML does
    // not allow them as characters.
    static const unsigned long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    bool character = code >= smallest[length] && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff) &&
                     code != 0xfffe && code != 0xffff;
    return character ? length : 0;
}

// Text for an attribute value: markup escaped, valid UTF-8 kept, and any
// other byte read as Latin-1, as models saved by older tools are.
std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const char c = text[at];
        size_t length = utf8Length(text, at);
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else if (length > 0) out.append(text, at, length);
        else {
            // A Latin-1 byte is its own code point and takes two bytes in UTF-8: 0xE9 becomes 0xC3
            // 0xA9.
            const unsigned char byte = static_cast<unsigned char>(c);
            out += static_cast<char>(0xc0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3f));
        }
        at += length > 0 ? length : 1;
    }
    return out;
}

// Kinematic viscosity of the solver's water, m^2/s.
const double waterViscosity = static_cast<double>(pnFluid().viscosity);

// The Colebrook-White roughness (m) whose friction factor is lambda at
// velocity v in a pipe of diameter d; below the smallest roughness, that.
double colebrookRoughness(double lambda, double d, double v) {
    double minimum = pnFluid().minRoughness;
    // The tests are negated so that a NaN also ends in the minimum.
    if (!(lambda > 0.0) || !(d > 0.0)) return minimum;
    double reynoldsRoot = v * d / waterViscosity * std::sqrt(lambda);
    // Colebrook-White, 1/sqrt(lambda) = -2 log10(2.51/(Re sqrt(lambda)) + k/(3.71 d)), solved for
    // k. No iteration is needed because lambda is already known. A lambda below that of a smooth
    // pipe makes k negative, and the minimum is returned.
    double roughness = 3.7100000381469727 * d * (std::pow(10.0, -1.0 / (2.0 * std::sqrt(lambda))) - 2.51 / reynoldsRoot);
    return std::isfinite(roughness) && roughness > minimum ? roughness : minimum;
}

// H = a - b q^c through (0, h0), (q1, h1), (q2, h2), as EPANET fits a
// three-point pump curve; false when the points admit no such curve.
bool threePointCurve(double h0, double h1, double h2, double q1, double q2, double& a, double& b, double& c) {
    // Heads must fall and flows must rise strictly from point to point. That keeps both ratios
    // below above 1, so their logarithms are positive and the division is defined.
    if (h0 <= 0.0 || h0 - h1 <= 0.0 || h1 - h2 <= 0.0 || q1 <= 0.0 || q2 - q1 <= 0.0) return false;
    a = h0;
    // Taking the heads at q1 and q2 from h0 leaves b q1^c and b q2^c, whose ratio is (q2/q1)^c.
    // Heads 100, 90 and 60 at flows 0, 1 and 2 give c = log 4 / log 2 = 2 and then b = 10.
    c = std::log((h0 - h2) / (h0 - h1)) / std::log(q2 / q1);
    if (!(c > 0.0 && c <= 20.0)) return false;
    b = (h0 - h1) / std::pow(q1, c);
    return b > 0.0;
}

// Least squares H = a - b q^c over many points: linear in a and b for each
// c, c by golden section.
bool leastSquaresCurve(const std::vector<double>& q, const std::vector<double>& h, double& a, double& b, double& c) {
    // With x = q^exponent the curve is the straight line h = fa - fb x, so the normal equations
    // give fa and fb directly. The sum of squared errors is returned for the search below to
    // compare.
    auto fit = [&](double exponent, double& fa, double& fb) {
        double n = static_cast<double>(q.size()), sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (size_t i = 0; i < q.size(); ++i) {
            double x = std::pow(q[i], exponent);
            sx += x;
            sy += h[i];
            sxx += x * x;
            sxy += x * h[i];
        }
        double det = n * sxx - sx * sx;
        // The determinant vanishes when all x are equal, as with one flow repeated. fa and fb are
        // then not written, so the zeros that readLinks passes in for a and b fail the final
        // check.
        if (det == 0.0) return HUGE_VAL;
        double slope = (n * sxy - sx * sy) / det;
        fa = (sy - slope * sx) / n;
        fb = -slope;
        double residual = 0.0;
        for (size_t i = 0; i < q.size(); ++i) {
            double e = h[i] - (fa - fb * std::pow(q[i], exponent));
            residual += e * e;
        }
        return residual;
    };
    double lo = 0.2, hi = 20.0, ta, tb;
    const double ratio = 0.6180339887498949;
    // Each pass keeps about 62% of the interval, so 200 passes shrink it to the limit of rounding.
    // The search assumes that the error has a single valley between 0.2 and 20.
    for (int i = 0; i < 200; ++i) {
        double m1 = hi - ratio * (hi - lo), m2 = lo + ratio * (hi - lo);
        if (fit(m1, ta, tb) < fit(m2, ta, tb))
            hi = m2;
        else
            lo = m1;
    }
    c = 0.5 * (lo + hi);
    // The passes leave ta and tb at some trial exponent, so a and b are fitted once more at the
    // chosen c.
    fit(c, a, b);
    return a > 0.0 && b > 0.0 && std::isfinite(a) && std::isfinite(b);
}

// [TIMES] durations: hours as a number or h:mm[:ss], or a number and a unit.
double hoursOf(const std::vector<std::string>& fields, size_t at) {
    if (at >= fields.size()) return 0.0;
    const std::string& text = fields[at];
    double hours = 0.0, scale = 1.0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t colon = text.find(':', start);
        // Each part after a colon counts a sixtieth of the one before it: 1:30 gives 1 + 30/60 =
        // 1.5 hours.
        hours += std::strtod(text.substr(start, colon - start).c_str(), nullptr) * scale;
        if (colon == std::string::npos) break;
        scale /= 60.0;
        start = colon + 1;
    }
    if (at + 1 < fields.size()) {
        std::string unit = upper(fields[at + 1]);
        // The first three letters decide, so MIN and MINUTES both match and 90 MIN gives 1.5. With
        // any other word the number stays in hours.
        if (unit.rfind("SEC", 0) == 0) hours /= 3600.0;
        if (unit.rfind("MIN", 0) == 0) hours /= 60.0;
        if (unit.rfind("DAY", 0) == 0) hours *= 24.0;
    }
    return hours;
}

}  // namespace

// Tries 15, 16 and 17 digits and stops at the first text that reads back as the same double. So
// 0.1 is written as 0.1, and no finite value changes on its way into the document, since 17 digits
// are enough for any double.
std::string pnImporter::number(double value) {
    char text[40];
    for (int digits = 15; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::atof(text) == value) break;
    }
    return text;
}

// Records the message and returns, so that one run can report many mistakes. The caller must skip
// the record itself; convert returns false if anything was recorded.
void pnImporter::error(const char* section, const Record& record, const std::string& text) {
    std::string id = record.fields.empty() ? "" : " " + record.fields[0];
    errors_.push_back("line " + std::to_string(record.line) + ": [" + section + "]" + id + ": " + text);
}

void pnImporter::warn(const std::string& text) { warnings_.push_back(text); }

// Callers count fields from 0 while the message counts from 1. The whole field must be a finite
// number, so 12abc, inf and nan are refused. value may be overwritten even when the result is
// false.
bool pnImporter::parseNumber(const char* section, const Record& record, size_t field, double& value) {
    if (field >= record.fields.size()) {
        error(section, record, "missing field " + std::to_string(field + 1));
        return false;
    }
    const std::string& text = record.fields[field];
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !std::isfinite(value)) {
        error(section, record, "'" + text + "' is not a number");
        return false;
    }
    return true;
}

// Numbers start at 1 so that 0 can mean undefined. The field is read without a length check, so
// callers must first make sure that the record has it.
int pnImporter::nodeNumber(const char* section, const Record& record, size_t field) {
    auto it = nodeIndex_.find(record.fields[field]);
    if (it != nodeIndex_.end()) return it->second;
    error(section, record, "node '" + record.fields[field] + "' is not defined");
    return 0;
}

// Only splits and sorts the lines; the methods called after it give the fields their meaning.
// Records keep their line number for messages and their order within a section, which matters
// where later lines continue or override earlier ones.
void pnImporter::read(std::istream& model) {
    std::string text, section;
    int line = 0;
    while (std::getline(model, text)) {
        ++line;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        // No control character can be written into the document.
        if (std::any_of(text.begin(), text.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; })) {
            // The test covers the whole line, so a control character behind a semicolon is an
            // error too.
            errors_.push_back("line " + std::to_string(line) + ": the line holds a control character");
            continue;
        }
        std::string data = text.substr(0, text.find(';'));
        std::istringstream words(data);
        std::vector<std::string> fields;
        for (std::string word; words >> word;) fields.push_back(word);
        if (fields.empty()) continue;
        if (fields[0][0] == '[') {
            // Four letters after the bracket decide, in upper or lower case, so [TIMES] and [Time]
            // both become TIME. [END] is short enough to keep its bracket, hence the two spellings
            // below, and nothing after it is read.
            section = upper(fields[0].substr(1, 4));
            if (section == "END]" || section == "END") break;
            static const std::set<std::string> known = {"TITL", "JUNC", "RESE", "TANK", "PIPE", "PUMP", "VALV",
                                                        "DEMA", "PATT", "CURV", "STAT", "OPTI", "COOR", "CONT", "TIME"};
            if (!known.count(section)) {
                warn("line " + std::to_string(line) + ": section " + fields[0] + " is not imported");
                // An empty name makes the lines up to the next header be skipped, just like lines
                // before the first header.
                section = "";
            }
            continue;
        }
        if (!section.empty() && section != "TITL") sections_[section].push_back({fields, line});
    }
}

void pnImporter::readOptions() {
    for (const Record& r : sections_["OPTI"]) {
        const std::string key = upper(r.fields[0]);
        const std::string value = r.fields.size() > 1 ? upper(r.fields[1]) : "";
        if (key == "UNITS") {
            // EPANET's own factors: its flow units per cubic foot per second,
            // and 28.317 L/s in one.
            static const std::map<std::string, double> perCfs = {
                {"CFS", 1.0},    {"GPM", 448.831}, {"MGD", 0.64632}, {"IMGD", 0.5382}, {"AFD", 1.9837},
                {"LPS", 28.317}, {"LPM", 1699.0},  {"MLD", 2.4466},  {"CMH", 101.94},  {"CMD", 2446.6},
                {"SI", 28.317},  {"US", 448.831}};  // EPANET reads SI as LPS, US as GPM
            std::map<std::string, double> flows;
            // Turns units per cubic foot per second into kg/s per unit: LPS gives 1 and GPM gives
            // 28.317 / 448.831, about 0.0631.
            for (const auto& [unit, factor] : perCfs) flows[unit] = 28.317 / factor;
            auto it = flows.find(value);
            if (it == flows.end()) {
                error("OPTIONS", r, "unknown flow units '" + value + "'");
                continue;
            }
            flowToKgs_ = it->second;
            // The flow unit also chooses between US and metric units for lengths, diameters and
            // pressures.
            us_ = value == "CFS" || value == "GPM" || value == "MGD" || value == "IMGD" || value == "AFD" ||
                  value == "US";
        } else if (key == "HEADLOSS") {
            headloss_ = value;
            if (value != "H-W" && value != "D-W" && value != "C-M") error("OPTIONS", r, "unknown headloss formula");
        } else if (key == "DEMAND" && value == "MULTIPLIER" && r.fields.size() > 2) {
            parseNumber("OPTIONS", r, 2, demandMultiplier_);
        } else if (key == "DEMAND" && value == "MODEL" && r.fields.size() > 2 && upper(r.fields[2]) != "DDA") {
            warn("[OPTIONS] DEMAND MODEL " + r.fields[2] + " is imported as demand-driven");
        } else if (key == "PATTERN" && r.fields.size() > 1) {
            defaultPattern_ = r.fields[1];
        } else if ((key == "SPECIFIC" || key == "VISCOSITY") && r.fields.size() > 1) {
            double v = 1.0;
            // The value is taken from the last field because SPECIFIC GRAVITY puts two words
            // before it and VISCOSITY one.
            if (parseNumber("OPTIONS", r, r.fields.size() - 1, v) && v != 1.0)
                warn("[OPTIONS] " + r.fields[0] + " " + r.fields.back() + " is not imported: Kalvex uses water");
        }
    }
    // Lengths are in feet or metres, diameters in inches or millimetres, and Darcy-Weisbach
    // roughness in thousandths of a foot or millimetres. The factors are set after the loop
    // because UNITS may stand on any line of the section.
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
double pnImporter::patternFactor(const std::string& id, const char* section, const Record& record) {
    // Relies on patterns_, patternStep_ and patternStart_, so readTimes and readPatterns must have
    // run before any node is read.
    auto it = patterns_.find(id);
    if (it == patterns_.end() || it->second.empty()) {
        // A missing default pattern, or a missing pattern 1, stands for a constant factor of 1.
        // Any other unknown ID is an error.
        if (id != defaultPattern_ && id != "1") error(section, record, "pattern '" + id + "' is not defined");
        return 1.0;
    }
    const std::vector<double>& values = it->second;
    // A start of 3 h with steps of 2 h gives floor(1.5) = 1, the second value. The remainder below
    // wraps a start that lies beyond the pattern's end, and a step of 0 takes the first value.
    long period = patternStep_ > 0.0 ? static_cast<long>(std::floor(patternStart_ / patternStep_)) : 0;
    return values[static_cast<size_t>(period) % values.size()];
}

// Pattern values run on over continuation lines of the same ID.
void pnImporter::readPatterns() {
    for (const Record& r : sections_["PATT"]) {
        // The entry is made even if none of its values can be read, which is why patternFactor
        // also tests for an empty list.
        std::vector<double>& values = patterns_[r.fields[0]];
        for (size_t k = 1; k < r.fields.size(); ++k) {
            double value = 1.0;
            if (parseNumber("PATTERNS", r, k, value)) values.push_back(value);
        }
    }
}

void pnImporter::readTimes() {
    for (const Record& r : sections_["TIME"]) {
        // Only PATTERN TIMESTEP and PATTERN START matter, because the model is read for time 0
        // alone. Other times are skipped without a warning.
        if (r.fields.size() < 3 || upper(r.fields[0]) != "PATTERN") continue;
        const std::string key = upper(r.fields[1]);
        if (key == "TIMESTEP") patternStep_ = hoursOf(r.fields, 2);
        if (key == "START") patternStart_ = hoursOf(r.fields, 2);
    }
}

// Junctions come first, then reservoirs, then tanks. This order fixes the node numbers that links
// and the document use.
void pnImporter::readNodes() {
    auto add = [&](const char* section, const Record& r, Node node) {
        node.id = r.fields[0];
        // emplace changes nothing for an ID that is already there, so a duplicate adds neither an
        // index entry nor a node, and the numbers stay in step with nodes_.
        if (!nodeIndex_.emplace(node.id, static_cast<int>(nodes_.size()) + 1).second) {
            error(section, r, "the ID is defined twice");
            return;
        }
        nodes_.push_back(node);
    };
    // Demand records are grouped by junction before the junctions are read. The pointers lead into
    // sections_, so its DEMA records must not be changed while they are in use.
    std::map<std::string, std::vector<const Record*>> demands;
    for (const Record& r : sections_["DEMA"]) demands[r.fields[0]].push_back(&r);

    for (const Record& r : sections_["JUNC"]) {
        Node node;
        double elevation = 0.0, base = 0.0;
        if (!parseNumber("JUNCTIONS", r, 1, elevation)) continue;
        if (r.fields.size() > 2 && !parseNumber("JUNCTIONS", r, 2, base)) continue;
        std::string pattern = r.fields.size() > 3 ? r.fields[3] : defaultPattern_;
        double demand = base * patternFactor(pattern, "JUNCTIONS", r);
        // Entries in [DEMANDS] replace the junction's own demand, as in EPANET.
        auto listed = demands.find(r.fields[0]);
        if (listed != demands.end()) {
            // The sum starts again from 0 and takes one product per record: 10 with factor 1 and 5
            // with factor 2 give 20.
            demand = 0.0;
            for (const Record* d : listed->second) {
                double value = 0.0;
                if (!parseNumber("DEMANDS", *d, 1, value)) continue;
                demand += value * patternFactor(d->fields.size() > 2 ? d->fields[2] : defaultPattern_, "DEMANDS", *d);
            }
            // Used entries are removed, so what is left after the loop belongs to no junction that
            // was read.
            demands.erase(listed);
        }
        node.elevation = elevation * lengthToM_;
        // EPANET counts water drawn from a junction as positive; here it becomes negative, in
        // kg/s.
        node.demand = -(demand * demandMultiplier_ * flowToKgs_);
        // Negating a demand of zero gives -0.0, which would be written as -0. It compares equal to
        // 0.0, so this assignment removes the sign.
        if (node.demand == 0.0) node.demand = 0.0;
        add("JUNCTIONS", r, node);
    }
    for (const auto& [id, records] : demands) error("DEMANDS", *records[0], "junction '" + id + "' is not defined");
    for (const Record& r : sections_["RESE"]) {
        Node node;
        double head = 0.0;
        if (!parseNumber("RESERVOIRS", r, 1, head)) continue;
        if (r.fields.size() > 2) head *= patternFactor(r.fields[2], "RESERVOIRS", r);
        node.elevation = head * lengthToM_;  // the water surface; the static drive carries the column
        node.type = "ConstantPressure";
        add("RESERVOIRS", r, node);
    }
    for (const Record& r : sections_["TANK"]) {
        Node node;
        // A tank given by its elevation alone is a reservoir, as in EPANET.
        double elevation = 0.0, level = 0.0;
        if (!parseNumber("TANKS", r, 1, elevation) || (r.fields.size() > 2 && !parseNumber("TANKS", r, 2, level)))
            continue;
        // The initial water surface is held as a fixed head: a bottom at 50 with a level of 3
        // gives 53 before conversion to metres.
        node.elevation = (elevation + level) * lengthToM_;
        node.type = "ConstantPressure";
        add("TANKS", r, node);
    }
    for (const Record& r : sections_["COOR"]) {
        auto it = nodeIndex_.find(r.fields[0]);
        double x, y;
        // An unknown node or a short line is passed over in silence; only a malformed number is an
        // error.
        if (it == nodeIndex_.end() || r.fields.size() < 3) continue;
        if (!parseNumber("COORDINATES", r, 1, x) || !parseNumber("COORDINATES", r, 2, y)) continue;
        Node& node = nodes_[it->second - 1];
        node.hasCoordinates = true;
        node.x = x;
        node.y = y;
    }
}

double pnImporter::pipeRoughness(double diameter, double value, const Record& record) {
    // A roughness of 0 or more in the options overrides the file for every pipe; a negative one
    // means that none was given.
    if (options_.roughnessMm >= 0.0) return options_.roughnessMm * 0.001;
    if (headloss_ == "D-W") return value * roughnessToM_;
    // Equivalent Colebrook-White roughness: the same head loss at the
    // reference velocity.
    const double v = options_.referenceVelocity, g = 9.81;
    double slope;
    // slope is the head loss per metre of pipe. For Hazen-Williams with a coefficient of 130, a
    // 0.3 m pipe at 1 m/s loses about 0.00338 m per metre, which the last line turns into a
    // friction factor of about 0.0199.
    if (headloss_ == "H-W") {
        double flow = v * M_PI * diameter * diameter / 4.0;
        slope = 10.67 * std::pow(flow, 1.852) / (std::pow(value, 1.852) * std::pow(diameter, 4.871));
    } else {
        // The hydraulic radius of a full pipe is a quarter of its diameter.
        double radius = diameter / 4.0;
        slope = value * value * v * v / std::pow(radius, 4.0 / 3.0);
    }
    // Tested only here because the two returns above accept 0. The value computed from a bad
    // coefficient is never used, since the error makes convert fail.
    if (!(value > 0.0)) error("PIPES", record, "roughness coefficient must be positive");
    return colebrookRoughness(slope * 2.0 * g * diameter / (v * v), diameter, v);
}

// Link statuses at time 0: [STATUS], then the controls that act at time 0
// (at time 0, or on a tank's initial level). Values: OPEN, CLOSED, or a
// pump speed or valve setting.
void pnImporter::readStatus() {
    // A later line for the same link replaces an earlier one, and the controls below may replace
    // either.
    for (const Record& r : sections_["STAT"])
        if (r.fields.size() > 1) status_[r.fields[0]] = upper(r.fields[1]);
    int skipped = 0;
    for (const Record& r : sections_["CONT"]) {
        if (r.fields.size() < 3) continue;
        // LINK id status AT TIME t | LINK id status IF NODE id ABOVE|BELOW value
        std::vector<std::string> f;
        // Keywords are compared in upper case, but IDs keep their case and are therefore taken
        // from r.fields.
        for (const std::string& field : r.fields) f.push_back(upper(field));
        bool applies = false;
        if (f.size() >= 6 && f[0] == "LINK" && f[3] == "AT" && f[4] == "TIME") {
            double hours = std::strtod(f[5].c_str(), nullptr);
            applies = hours == 0.0;
        } else if (f.size() >= 8 && f[0] == "LINK" && f[3] == "IF" && f[4] == "NODE") {
            double value = 0.0;
            auto tank = std::find_if(sections_["TANK"].begin(), sections_["TANK"].end(),
                                     [&](const Record& t) { return t.fields[0] == r.fields[5]; });
            // Before the solve only a tank's initial level is known. A condition on any other
            // node, or on a tank without a level, is counted as skipped.
            if (tank != sections_["TANK"].end() && tank->fields.size() > 2 &&
                parseNumber("CONTROLS", r, 7, value)) {
                // EPANET's level test, with its tolerance.
                double level = std::strtod(tank->fields[2].c_str(), nullptr);
                const double tolerance = 1e-5;
                // With a limit of 5, a level of 4.999995 already counts as above it, since it is
                // over 4.99999.
                applies = (f[6] == "ABOVE" && level >= value - tolerance) ||
                          (f[6] == "BELOW" && level <= value + tolerance);
            } else {
                ++skipped;
            }
        } else if (!(f.size() >= 6 && f[3] == "AT")) {
            // Reached by controls of any other form. One that acts AT some later time is not
            // counted, as it has no bearing on time 0.
            ++skipped;
        }
        // Controls are taken in file order, so the last one that applies decides.
        if (applies) status_[r.fields[1]] = f[2];
    }
    if (skipped) warn(std::to_string(skipped) + " controls cannot be evaluated before the solve and are not applied");
}

// A link's state at time 0 from its own status and the overrides. A number
// is a pump's speed (0 closes it) or a valve's setting (it regulates).
std::string pnImporter::linkState(const std::string& id, const std::string& own, bool valve) const {
    auto it = status_.find(id);
    std::string state = it == status_.end() ? own : it->second;
    char* end = nullptr;
    double number = std::strtod(state.c_str(), &end);
    // The text is a number only if all of it parses. For a pump 1.2 gives OPEN and 0 gives CLOSED;
    // for a valve both give ACTIVE, since 0 can be a setting.
    if (end != state.c_str() && *end == '\0') return valve ? "ACTIVE" : number == 0.0 ? "CLOSED" : "OPEN";
    return state;
}

void pnImporter::readLinks() {
    // Must run first, because closed and linkState below look the links up in status_.
    readStatus();
    auto closed = [&](const std::string& id, bool valve) { return linkState(id, "OPEN", valve) == "CLOSED"; };
    std::set<std::string> linkIds;
    auto addLink = [&](const char* section, const Record& r, Link link) {
        // A duplicate is reported but still added; the error keeps convert from going on to use
        // links_.
        if (!linkIds.insert(r.fields[0]).second) error(section, r, "the ID is defined twice");
        links_.push_back(link);
    };
    int converted = 0, checkValves = 0, closedLinks = 0;
    std::vector<std::string> activeValves, lossyValves, openValves;

    for (const Record& r : sections_["PIPE"]) {
        if (r.fields.size() < 6) {
            error("PIPES", r, "expected ID, two nodes, length, diameter and roughness");
            continue;
        }
        Link pipe;
        double length, diameter, roughness, minorLoss = 0.0;
        // Both ends are looked up before anything is skipped, so an undefined node is reported
        // even for a closed pipe.
        int from = nodeNumber("PIPES", r, 1), to = nodeNumber("PIPES", r, 2);
        if (!parseNumber("PIPES", r, 3, length) || !parseNumber("PIPES", r, 4, diameter) ||
            !parseNumber("PIPES", r, 5, roughness) || (r.fields.size() > 6 && !parseNumber("PIPES", r, 6, minorLoss)))
            continue;
        const std::string own = r.fields.size() > 7 ? upper(r.fields[7]) : "OPEN";
        const std::string state = linkState(r.fields[0], own, false);
        if (state == "CLOSED") {
            ++closedLinks;
            continue;
        }
        // own is tested rather than state because a status of OPEN replaces the state, while the
        // pipe still has its check valve.
        if (own == "CV") {
            ++checkValves;
            pipe.valve = Valve::Check;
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
            Node joint;
            joint.id = pipe.id + "#minor";
            // At the elevation of the downstream node, the fitting has no rise or fall of its own.
            // The joint goes to the end of nodes_ and stays out of nodeIndex_, so all earlier
            // numbers remain right.
            joint.elevation = nodes_[to - 1].elevation;
            nodes_.push_back(joint);
            pipe.to = static_cast<int>(nodes_.size());
            addLink("PIPES", r, pipe);
            Link fitting;
            fitting.id = pipe.id + "#minor";
            fitting.from = pipe.to;
            fitting.to = to;
            fitting.diameter = pipe.diameter;
            // A negative length carries a loss coefficient instead of metres: a minor loss of 2.5
            // becomes -2.5. Valves below use the same form.
            fitting.length = -minorLoss;
            links_.push_back(fitting);
        } else {
            addLink("PIPES", r, pipe);
        }
    }

    // Points stay in file order and in the model's own units; the fitted curve is converted only
    // when the pump's link is made.
    std::map<std::string, std::vector<std::pair<double, double>>> curves;
    for (const Record& r : sections_["CURV"]) {
        double x, y;
        if (r.fields.size() < 3 || !parseNumber("CURVES", r, 1, x) || !parseNumber("CURVES", r, 2, y)) continue;
        curves[r.fields[0]].emplace_back(x, y);
    }
    for (const Record& r : sections_["PUMP"]) {
        if (r.fields.size() < 3) {
            error("PUMPS", r, "expected ID and two nodes");
            continue;
        }
        int from = nodeNumber("PUMPS", r, 1), to = nodeNumber("PUMPS", r, 2);
        std::string curve;
        bool supported = true;
        double power;
        if (r.fields.size() == 4 && parseNumber("PUMPS", r, 3, power)) {
            // EPANET 1's form: the power alone.
            error("PUMPS", r, "constant-power pumps are not supported");
            supported = false;
        } else if (r.fields.size() % 2 != 1) {
            // An ID, two nodes and whole pairs always make an odd number of fields.
            error("PUMPS", r, "expected keyword and value pairs after the nodes");
            supported = false;
        }
        for (size_t k = 3; k + 1 < r.fields.size(); k += 2) {
            std::string key = upper(r.fields[k]);
            if (key == "HEAD") {
                curve = r.fields[k + 1];
            } else if (key == "SPEED") {
                double speed;
                if (parseNumber("PUMPS", r, k + 1, speed) && speed != 1.0) {
                    error("PUMPS", r, "speed settings are not supported");
                    supported = false;
                }
            } else {
                error("PUMPS", r, key == "POWER" ? "constant-power pumps are not supported"
                                                  : key + " is not supported for pumps");
                supported = false;
            }
        }
        // Stands after the keyword checks, so an unsupported keyword is an error even on a closed
        // pump, and before the curve lookup, so a closed pump needs no curve.
        if (closed(r.fields[0], false)) {
            ++closedLinks;
            continue;
        }
        if (!supported || !from || !to) continue;
        auto points = curves.find(curve);
        if (curve.empty() || points == curves.end()) {
            error("PUMPS", r, "head curve '" + curve + "' is not defined");
            continue;
        }
        const auto& p = points->second;
        double a = 0, b = 0, c = 0;
        bool fitted;
        if (p.size() == 1) {
            // One point is taken to lie at three quarters of the shutoff head and half the flow of
            // zero head. A point of 30 at flow 50 gives a = 40 and b = 40 / 100^2 = 0.004, so the
            // curve returns 40 - 10 = 30 at 50.
            a = 4.0 / 3.0 * p[0].second;
            c = 2.0;
            b = a / std::pow(2.0 * p[0].first, 2.0);
            fitted = a > 0.0 && p[0].first > 0.0;
        } else if (p.size() == 3 && p[0].first == 0.0) {
            fitted = threePointCurve(p[0].second, p[1].second, p[2].second, p[1].first, p[2].first, a, b, c);
        } else {
            // Every other layout is approximated, and the curve need not pass through any of the
            // points.
            std::vector<double> q, h;
            for (const auto& point : p) {
                q.push_back(point.first);
                h.push_back(point.second);
            }
            fitted = p.size() >= 2 && leastSquaresCurve(q, h, a, b, c);
            if (fitted)
                warn("[PUMPS] " + r.fields[0] + ": curve '" + curve + "' of " + std::to_string(p.size()) +
                     " points is fitted by least squares as H = A - B Q^C");
        }
        if (!fitted) {
            error("PUMPS", r, "curve '" + curve + "' cannot be fitted as H = A - B Q^C");
            continue;
        }
        Link pump;
        pump.id = r.fields[0];
        pump.from = from;
        pump.to = to;
        pump.type = "PumpForward";
        // For a pump, diameter and length carry the two ends of its curve rather than a size. The
        // flow solves 0 = a - b q^c: a = 40, b = 0.004 and c = 2 give 100 in the model's flow
        // units.
        pump.diameter = a * headToPa_;                        // rise at no flow, Pa
        pump.length = std::pow(a / b, 1.0 / c) * flowToKgs_;  // flow at no rise, kg/s
        pump.exponent = c;
        addLink("PUMPS", r, pump);
    }

    std::map<int, double> regulated;  // node -> held pressure
    for (const Record& r : sections_["VALV"]) {
        if (r.fields.size() < 6) {
            error("VALVES", r, "expected ID, two nodes, diameter, type and setting");
            continue;
        }
        int from = nodeNumber("VALVES", r, 1), to = nodeNumber("VALVES", r, 2);
        double diameter, setting, minorLoss = 0.0;
        if (!parseNumber("VALVES", r, 3, diameter) || !parseNumber("VALVES", r, 5, setting) ||
            (r.fields.size() > 6 && !parseNumber("VALVES", r, 6, minorLoss)))
            continue;
        if (closed(r.fields[0], true)) {
            ++closedLinks;
            continue;
        }
        if (!from || !to) continue;
        const std::string kind = upper(r.fields[4]);
        Link valve;
        valve.id = r.fields[0];
        valve.from = from;
        valve.to = to;
        valve.diameter = diameter * diameterToM_;
        // ACTIVE is passed as the valve's own state, so only a status line or control that says
        // OPEN makes this true.
        const bool fixedOpen = linkState(valve.id, "ACTIVE", true) == "OPEN";
        if (fixedOpen) {
            // A valve held open regulates nothing: a fitting of its minor
            // loss, as EPANET models it.
            valve.length = -(minorLoss > 0.0 ? minorLoss : openValveLoss);
            openValves.push_back(valve.id);
        } else if (kind == "PRV" || kind == "PSV") {
            // A PRV holds the pressure at its downstream node, a PSV at its upstream node.
            int held = kind == "PRV" ? to : from;
            Node& node = nodes_[held - 1];
            double pressure = setting * (us_ ? pascalPerPsi : pascalPerMetre);
            // The head of a reservoir or tank is already fixed, so a valve has nothing to hold
            // there.
            if (std::string(node.type) == "ConstantPressure") {
                error("VALVES", r, "a " + kind + " cannot regulate reservoir or tank '" + node.id + "'");
                continue;
            }
            // emplace keeps the first pressure, so several valves may share a node as long as they
            // all ask for the same one.
            auto [it, fresh] = regulated.emplace(held, pressure);
            if (!fresh && it->second != pressure) {
                error("VALVES", r, "node '" + node.id + "' is held at two different pressures");
                continue;
            }
            node.type = "RegulatePressure";
            node.pressure = pressure;
            valve.type = kind == "PRV" ? "PRVEnd" : "PRVStart";
            valve.valve = Valve::Pressure;
            valve.setting = pressure;
            // The real diameter and loss are put aside for the Open state, in which
            // solveWithStates and applyStates treat the valve as a fitting. While it regulates,
            // its diameter is 0.
            valve.openDiameter = valve.diameter;
            valve.openLoss = minorLoss > 0.0 ? minorLoss : openValveLoss;
            valve.diameter = 0.0;
            activeValves.push_back(valve.id);
        } else if (kind == "TCV") {
            // The setting is the loss coefficient; none is a valve wide open.
            valve.length = -(setting > 0.0 ? setting : openValveLoss);
        } else if (options_.lossy && (kind == "PBV" || kind == "FCV" || kind == "GPV")) {
            // The valve keeps its diameter and becomes a pipe 1 m long with a roughness of 0.1 mm;
            // its setting plays no part.
            valve.length = 1.0;
            valve.roughness = 1e-4;
            lossyValves.push_back(valve.id);
        } else {
            error("VALVES", r, kind + " valves cannot be represented (--lossy imports them as open pipes)");
            continue;
        }
        addLink("VALVES", r, valve);
    }

    if (converted)
        warn(std::to_string(converted) + " " + headloss_ +
             " pipes got the Darcy-Weisbach roughness of equal head loss at " + number(options_.referenceVelocity) +
             " m/s");
    // When states are resolved, resolveValveStates reports on these valves instead.
    if (checkValves && !options_.resolveValves)
        warn(std::to_string(checkValves) + " check-valve pipes are imported as plain pipes");
    if (closedLinks) warn(std::to_string(closedLinks) + " closed links are left out");
    auto list = [](const std::vector<std::string>& ids) {
        std::string text;
        for (const std::string& id : ids) text += " " + id;
        return text;
    };
    if (!activeValves.empty() && !options_.resolveValves)
        warn(std::to_string(activeValves.size()) + " PRV/PSV are imported as always active:" + list(activeValves));
    if (!openValves.empty())
        warn(std::to_string(openValves.size()) + " valves held open are imported as fittings (loss coefficient " +
             "of the valve, or " + number(openValveLoss) + "):" + list(openValves));
    if (!lossyValves.empty())
        warn(std::to_string(lossyValves.size()) + " valves are imported as open 1 m pipes:" + list(lossyValves));
}

// Nodes with no path to a reservoir or tank cannot be solved; EPANET reports
// them disconnected. They are left out with their lines. Valves pass water
// one way only, so they feed only their downstream end.
void pnImporter::dropUnfedNodes() {
    const int n = static_cast<int>(nodes_.size());
    std::vector<std::vector<int>> neighbours(n + 1);
    for (const Link& link : links_) {
        // A plain line without a diameter carries nothing and so feeds nothing. Regulating valves
        // have diameter 0 as well, but their type is not Line.
        if (std::string(link.type) == "Line" && link.diameter == 0.0) continue;
        neighbours[link.from].push_back(link.to);
        // A link without a valve feeds both ways, pumps included. The upstream node of a valve
        // must be reached through some other link.
        if (link.valve == Valve::None) neighbours[link.to].push_back(link.from);
    }
    std::vector<bool> fed(n + 1, false);
    std::vector<int> stack;
    for (int j = 1; j <= n; ++j)
        if (std::string(nodes_[j - 1].type) == "ConstantPressure") {
            fed[j] = true;
            stack.push_back(j);
        }
    while (!stack.empty()) {
        int j = stack.back();
        stack.pop_back();
        for (int k : neighbours[j])
            if (!fed[k]) {
                // Nodes are marked when they are pushed, so each enters the stack at most once and
                // loops in the network come to an end.
                fed[k] = true;
                stack.push_back(k);
            }
    }
    // Maps old numbers to new ones, with 0 for a dropped node: if only nodes 1 and 3 of three are
    // fed, they become 1 and 2.
    std::vector<int> renumbered(n + 1, 0);
    std::vector<Node> kept;
    std::string dropped;
    int count = 0;
    for (int j = 1; j <= n; ++j) {
        if (fed[j]) {
            kept.push_back(nodes_[j - 1]);
            renumbered[j] = static_cast<int>(kept.size());
        } else if (++count <= 10) {
            dropped += " " + nodes_[j - 1].id;
        }
    }
    if (count == 0) return;
    warn(std::to_string(count) + " nodes without a path to a reservoir or tank are left out:" + dropped +
         (count > 10 ? " ..." : ""));
    std::vector<Link> links;
    for (Link link : links_) {
        if (!renumbered[link.from] || !renumbered[link.to]) continue;
        link.from = renumbered[link.from];
        link.to = renumbered[link.to];
        links.push_back(link);
    }
    // nodeIndex_ still holds the old numbers after this, so it can no longer be used to find
    // nodes.
    nodes_.swap(kept);
    links_.swap(links);
    // A held node may have stayed while its valve went with a dropped node at the other end.
    releaseUnregulatedNodes();
}

namespace {

// EPANET's tolerances for its status checks: 0.0005 ft of head, 0.0001 cfs.
constexpr double headTolerance = 0.0005 * 0.3048;
// Comes to 0.0028317 kg/s, the unit in which the solver's flows are compared.
constexpr double flowTolerance = 0.0001 * 28.317;

// Returns the upstream node for every type but PRVEnd, so it is meaningful for pressure valves
// only.
int regulatedEnd(const char* type, int from, int to) { return std::string(type) == "PRVEnd" ? to : from; }

}  // namespace

// Solves the model with the valves in their current states: the heads (m)
// of every node (NaN where closed valves cut it off) and the flow of every
// link (0 where closed).
bool pnImporter::solveWithStates(std::vector<double>& heads, std::vector<double>& flows, std::string& failure) const {
    // Builds a separate pnSystem and leaves nodes_ and links_ unchanged, so that other states can
    // be tried afterwards. heads is indexed by node number from 1, flows by position in links_
    // from 0.
    const int n = static_cast<int>(nodes_.size());
    // Only an active valve holds its node. Beside an open or closed one the pressure is an unknown
    // to be solved for.
    std::vector<bool> held(n + 1, false);
    for (const Link& l : links_)
        if (l.valve == Valve::Pressure && l.state == State::Active) held[regulatedEnd(l.type, l.from, l.to)] = true;
    // The lines as the states make them, and the nodes still fed.
    std::vector<pnLine> lines;
    // Two steps lead from a link to its solved line: lineOf gives its place in lines, and fedLine
    // that line's place in fed. Either is -1 where the link was left out.
    std::vector<int> lineOf(links_.size(), -1);
    std::vector<std::vector<int>> neighbours(n + 1);
    for (size_t i = 0; i < links_.size(); ++i) {
        const Link& l = links_[i];
        if (l.valve != Valve::None && l.state == State::Closed) continue;
        bool fitting = l.valve == Valve::Pressure && l.state == State::Open;
        pnLineType type = fitting ? Line : std::string(l.type) == "PumpForward" ? PumpForward
                                       : std::string(l.type) == "PRVEnd"      ? PRVEnd
                                       : std::string(l.type) == "PRVStart"    ? PRVStart
                                                                              : Line;
        // An open pressure valve is solved as a plain line with its real diameter and its loss
        // coefficient as a negative length.
        lines.emplace_back(fitting ? l.openDiameter : l.diameter, fitting ? -l.openLoss : l.length, l.roughness,
                           l.from, l.to, type);
        lines.back().exponent = l.exponent;
        lineOf[i] = static_cast<int>(lines.size()) - 1;
        // Both directions count here, unlike in dropUnfedNodes: this finds what is joined to a
        // source, and the status checks judge the direction of flow afterwards.
        neighbours[l.from].push_back(l.to);
        neighbours[l.to].push_back(l.from);
    }
    // 0 marks a node not reached, -1 one reached but not yet numbered, and a positive value is its
    // number in the solver's list.
    std::vector<int> number(n + 1, 0), stack;
    std::vector<pnNode> nodes;
    for (int j = 1; j <= n; ++j)
        if (std::string(nodes_[j - 1].type) == "ConstantPressure") stack.push_back(j), number[j] = -1;
    while (!stack.empty()) {
        int j = stack.back();
        stack.pop_back();
        for (int k : neighbours[j])
            if (!number[k]) number[k] = -1, stack.push_back(k);
    }
    for (int j = 1; j <= n; ++j) {
        if (!number[j]) continue;
        const Node& node = nodes_[j - 1];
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
        // Lines in a part that no source reaches are left out along with their nodes.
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
        // heads and flows have not been touched at this point, so after a failure they hold
        // nothing of this solve.
        failure = error.what();
        return false;
    }
    heads.assign(n + 1, NAN);
    for (int j = 1; j <= n; ++j)
        if (number[j] > 0) {
            const pnNode& node = system.nodes[number[j] - 1];
            // Pressure is turned into a column of water on top of the elevation: 20 m and 490500
            // Pa give 20 + 50 = 70 m.
            heads[j] = node.elevation + node.pressure / pascalPerMetre;
        }
    flows.assign(links_.size(), 0.0);
    for (size_t i = 0; i < links_.size(); ++i)
        if (lineOf[i] >= 0 && fedLine[lineOf[i]] >= 0) flows[i] = system.lines[fedLine[lineOf[i]]].flow;
    return true;
}

// The states EPANET's status checks give check valves, PRVs and PSVs at the
// solution: solve, check every valve, and solve again until none changes.
void pnImporter::resolveValveStates() {
    std::vector<double> heads, flows;
    std::string failure;
    int round = 0;
    // Every valve in a round is judged against the same solution, so the order of links_ does not
    // affect the outcome of the round.
    for (; round < 20; ++round) {
        bool solved = solveWithStates(heads, flows, failure);
        if (!solved && round == 0) {
            // With every pressure valve regulating the model may have no
            // solution at all; start again from them all open.
            for (Link& l : links_)
                if (l.valve == Valve::Pressure) l.state = State::Open;
            solved = solveWithStates(heads, flows, failure);
        }
        if (!solved) {
            warn("valve states are not resolved: " + failure.substr(0, failure.find('\n')));
            // Returning without applyStates leaves the links as they were read: pressure valves
            // regulate and check valves are plain pipes.
            for (Link& l : links_) l.state = State::Active;
            return;
        }
        bool changed = false;
        for (size_t i = 0; i < links_.size(); ++i) {
            Link& l = links_[i];
            if (l.valve == Valve::None) continue;
            // A node cut off from every source has lost its pressure.
            auto head = [&](int node) { return std::isnan(heads[node]) ? -HUGE_VAL : heads[node]; };
            // A cut-off end counts as minus infinity, so a closed check valve reopens towards a
            // cut-off downstream node. With both ends cut off, dh is NaN, the tests on it are
            // false and the valve keeps its state.
            const double h1 = head(l.from), h2 = head(l.to), q = flows[i];
            State s = l.state;
            if (l.valve == Valve::Check) {
                // The valve closes on an adverse head or backward flow and reopens once the head
                // falls forward by more than the tolerance. In between it keeps its state, so that
                // rounding cannot flip it from round to round.
                double dh = h1 - h2;
                if (dh < -headTolerance || (s != State::Closed && q < -flowTolerance)) s = State::Closed;
                else if (dh > headTolerance) s = State::Active;
            } else if (std::string(l.type) == "PRVEnd") {
                // The head to hold downstream. With an elevation of 20 m and a setting of 490500
                // Pa it is 70 m: an active valve with only 65 m upstream cannot reach it and
                // opens, and an open one regulates again once the downstream head passes 70 m.
                const double hset = nodes_[l.to - 1].elevation + l.setting / pascalPerMetre;
                if (s == State::Active) s = q < -flowTolerance ? State::Closed : h1 < hset - headTolerance ? State::Open : s;
                else if (s == State::Open) s = q < -flowTolerance ? State::Closed : h2 >= hset + headTolerance ? State::Active : s;
                else if (h1 >= hset + headTolerance && h2 < hset - headTolerance) s = State::Active;
                else if (h1 < hset - headTolerance && h1 > h2 + headTolerance) s = State::Open;
            } else {
                // The same scheme for the upstream node. An active valve opens fully when the
                // downstream head alone exceeds the set head, and an open one regulates again when
                // the upstream head drops below it.
                const double hset = nodes_[l.from - 1].elevation + l.setting / pascalPerMetre;
                if (s == State::Active) s = q < -flowTolerance ? State::Closed : h2 > hset + headTolerance ? State::Open : s;
                else if (s == State::Open) s = q < -flowTolerance ? State::Closed : h1 < hset - headTolerance ? State::Active : s;
                else if (h2 > hset + headTolerance && h1 > h2 + headTolerance) s = State::Open;
                else if (h1 >= hset + headTolerance && h1 > h2 + headTolerance) s = State::Active;
            }
            changed = changed || s != l.state;
            l.state = s;
        }
        if (!changed) break;
    }
    applyStates();
    // round reaches 20 only if the last check still changed a state, so the states applied then
    // have not been solved with.
    if (round == 20) warn("valve states did not settle in 20 solves; the last ones are written");
}

// Writes the resolved states into the model: closed valves are left out, open
// pressure valves become fittings, and their nodes are no longer held.
void pnImporter::applyStates() {
    int closedChecks = 0, closed = 0, open = 0;
    std::vector<Link> links;
    for (Link l : links_) {
        // A check valve that is not closed needs no change, as its link is already written like a
        // plain pipe.
        if (l.valve == Valve::Check && l.state == State::Closed) {
            ++closedChecks;
            continue;
        }
        if (l.valve == Valve::Pressure) {
            if (l.state == State::Closed) {
                ++closed;
                continue;
            }
            if (l.state == State::Open) {
                ++open;
                l.type = "Line";
                // Without its valve mark the link no longer holds a node in
                // releaseUnregulatedNodes, and dropUnfedNodes lets it feed both ways.
                l.valve = Valve::None;
                l.diameter = l.openDiameter;
                l.length = -l.openLoss;
            }
        }
        links.push_back(l);
    }
    links_.swap(links);
    // Has to follow the swap, because it judges by the links that remain.
    releaseUnregulatedNodes();
    warn("valve states solved for: " + std::to_string(closedChecks) + " check valves closed, " +
         std::to_string(closed) + " PRV/PSV closed, " + std::to_string(open) + " open as fittings");
    // Leaving out closed valves can cut nodes off from every source, so the feed check runs again
    // on the result.
    dropUnfedNodes();
}

// A node whose every regulating valve is gone is held no longer.
void pnImporter::releaseUnregulatedNodes() {
    std::vector<bool> held(nodes_.size() + 1, false);
    // One remaining valve is enough: a node shared by two is released only when both are gone.
    for (const Link& l : links_)
        if (l.valve == Valve::Pressure) held[regulatedEnd(l.type, l.from, l.to)] = true;
    for (size_t j = 1; j <= nodes_.size(); ++j)
        if (std::string(nodes_[j - 1].type) == "RegulatePressure" && !held[j]) {
            nodes_[j - 1].type = "UnknownPressure";
            nodes_[j - 1].pressure = 0.0;
        }
}

bool pnImporter::convert(std::istream& model) {
    // Reading continues past errors so that they are reported together. Nothing is cleared first,
    // so a second model given to the same importer would be added to the first.
    read(model);
    readOptions();
    readTimes();
    readPatterns();
    readNodes();
    readLinks();
    if (errors_.empty()) dropUnfedNodes();
    if (errors_.empty() && options_.resolveValves) resolveValveStates();
    return errors_.empty();
}

// Every child of a section is a node or a line, blank text included: an
// empty section is written as an empty element.
void pnImporter::writeDocument(std::ostream& out) const {
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<network>\n";
    if (nodes_.empty()) out << "  <nodes/>\n";
    else out << "  <nodes>\n";
    // from and to in the lines are positions in this list, counted from 1, so nodes must be
    // written in the order of nodes_.
    for (const Node& n : nodes_) {
        out << "    <node id=\"" << xmlEscaped(n.id) << "\"";
        if (n.hasCoordinates) out << " x=\"" << number(n.x) << "\" y=\"" << number(n.y) << "\"";
        out << " elevation=\"" << number(n.elevation) << "\" pressure=\"" << number(n.pressure) << "\" demand=\""
            << number(n.demand) << "\" type=\"" << n.type << "\"/>\n";
    }
    if (!nodes_.empty()) out << "  </nodes>\n";
    if (links_.empty()) out << "  <lines/>\n";
    else out << "  <lines>\n";
    for (const Link& l : links_) {
        out << "    <line id=\"" << xmlEscaped(l.id) << "\" diameter=\"" << number(l.diameter) << "\" length=\""
            << number(l.length) << "\" roughness=\"" << number(l.roughness) << "\" from=\"" << l.from << "\" to=\""
            << l.to << "\" type=\"" << l.type << "\"";
        // The exponent is written only for pumps, where it shapes the curve between the two ends
        // held in diameter and length.
        if (std::string(l.type) == "PumpForward") out << " exponent=\"" << number(l.exponent) << "\"";
        out << "/>\n";
    }
    if (!links_.empty()) out << "  </lines>\n";
    out << "</network>\n";
}
