#include "document/records.h"

#include <array>

#include "document/numbers.h"

namespace {

// The value of each of `names` in `values`: the first attribute of that
// name, or nullptr.
template <std::size_t N>
std::array<const std::string_view*, N> lookUp(const pnAttributeList& values, const std::string_view (&names)[N]) {
    std::array<const std::string_view*, N> found{};
    for (const auto& [name, value] : values)
        for (std::size_t k = 0; k < N; ++k)
            if (!name.empty() && name[0] == names[k][0] && name == names[k]) {
                if (!found[k]) found[k] = &value;
                break;
            }
    return found;
}

void readNumber(const std::string_view* text, double& value) {
    if (text) value = pnReadNumber(*text);
}

void readInteger(const std::string_view* text, int& value) {
    if (text) value = pnReadInteger(*text);
}

// The type whose keyword the `type` attribute is; the first (code 0) for
// any other text or none.
template <class Type, std::size_t N>
Type readType(const std::string_view* type, const std::string_view (&names)[N]) {
    if (type)
        for (std::size_t code = 1; code < N; ++code)
            if (*type == names[code]) return static_cast<Type>(code);
    return static_cast<Type>(0);
}

}  // namespace

pnRecordBuilder::pnRecordBuilder(const pnLoadOptions& options, pnDocument& document)
    : options_(options), document_(document) {}

bool pnRecordBuilder::rootChild(std::string_view name) {
    if (options_.echo) {
        echoText_ += name;
        echoText_ += '\n';
    }
    if (name == "nodes") {
        section_ = pnRawRecord::Section::Nodes;
        marks_.push_back({echoText_.size(), pnEcho::Section::Nodes, nodeSections_.size()});
        nodeSections_.emplace_back();
        return true;
    }
    if (name == "lines") {
        section_ = pnRawRecord::Section::Lines;
        marks_.push_back({echoText_.size(), pnEcho::Section::Lines, lineSections_.size()});
        lineSections_.emplace_back();
        return true;
    }
    return false;
}

void pnRecordBuilder::record(pnRawRecord& raw, const pnAttributeList& values) {
    raw.section = section_;
    if (section_ == pnRawRecord::Section::Nodes) {
        raw.number = static_cast<int>(nodeSections_.back().records.size()) + 1;
        if (options_.onRecord) options_.onRecord(raw);
        addNode(raw, values);
    } else {
        raw.number = static_cast<int>(lineSections_.back().records.size()) + 1;
        if (options_.onRecord) options_.onRecord(raw);
        addLine(raw, values);
    }
}

void pnRecordBuilder::addNode(const pnRawRecord& raw, const pnAttributeList& values) {
    Section<pnNode>& section = nodeSections_.back();
    const auto found = lookUp(values, pnNodeAttributeNames);
    double elevation = 0.0, pressure = 0.0, demand = 0.0;
    readNumber(found[0], elevation);
    readNumber(found[1], pressure);
    pnNodeType type = readType<pnNodeType>(found[2], pnNodeTypeNames);
    readNumber(found[3], demand);
    // The warning belongs to the echo, so the record is made without it.
    if (pnNode::dropsDemand(type, demand)) {
        if (options_.echo) section.warned.push_back(static_cast<int>(section.records.size()));
        demand = +0.0;
    }
    section.records.emplace_back(pressure, demand, elevation, type);
    if (options_.keepInfo) keepInfo(section.info, raw, found[4], found[5], found[6]);
}

void pnRecordBuilder::addLine(const pnRawRecord& raw, const pnAttributeList& values) {
    Section<pnLine>& section = lineSections_.back();
    const auto found = lookUp(values, pnLineAttributeNames);
    double diameter = 0.0, length = 0.0, roughness = 0.0;
    int from = 0, to = 0;
    readNumber(found[0], diameter);
    readNumber(found[1], length);
    readNumber(found[2], roughness);
    pnLineType type = readType<pnLineType>(found[3], pnLineTypeNames);
    readInteger(found[4], from);
    readInteger(found[5], to);
    section.records.emplace_back(diameter, length, roughness, from, to, type);
    if (section.records.back().isPump()) readNumber(found[6], section.records.back().exponent);
    if (options_.keepInfo) keepInfo(section.info, raw, found[7], found[8], found[9]);
}

void pnRecordBuilder::keepInfo(std::vector<pnElementInfo>& info, const pnRawRecord& raw, const std::string_view* id,
                               const std::string_view* x, const std::string_view* y) {
    pnElementInfo element;
    element.documentLine = raw.documentLine;
    if (id) element.id = std::string(*id);
    if (x && y) {
        element.x = pnReadNumber(*x);
        element.y = pnReadNumber(*y);
        element.hasCoordinates = true;
    }
    info.push_back(std::move(element));
}

void pnRecordBuilder::finish() {
    if (!nodeSections_.empty()) {
        document_.nodes = std::move(nodeSections_.back().records);
        document_.info.nodes = std::move(nodeSections_.back().info);
    }
    if (!lineSections_.empty()) {
        document_.lines = std::move(lineSections_.back().records);
        document_.info.lines = std::move(lineSections_.back().info);
    }
    if (options_.echo) {
        std::vector<pnEcho::NodeSection> nodeSections;
        for (Section<pnNode>& section : nodeSections_)
            nodeSections.push_back({std::move(section.records), std::move(section.warned)});
        std::vector<std::vector<pnLine>> lineSections;
        for (Section<pnLine>& section : lineSections_) lineSections.push_back(std::move(section.records));
        document_.echo = pnEcho(std::move(echoText_), std::move(marks_), std::move(nodeSections), std::move(lineSections));
        if (!options_.echoLater) document_.echo.write(document_.nodes, document_.lines);
    }
    nodeSections_.clear();
    lineSections_.clear();
}
