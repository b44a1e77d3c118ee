#include "document/records.h"

#include "document/numbers.h"

namespace {

// The value of the first attribute called `name`, or nullptr.
const std::string_view* find(const pnAttributeList& values, std::string_view name) {
    for (const auto& attribute : values)
        if (attribute.first == name) return &attribute.second;
    return nullptr;
}

void readNumber(const pnAttributeList& values, const char* name, double& value) {
    if (const std::string_view* text = find(values, name)) value = pnReadNumber(*text);
}

void readInteger(const pnAttributeList& values, const char* name, int& value) {
    if (const std::string_view* text = find(values, name)) value = pnReadInteger(*text);
}

// The type whose keyword the `type` attribute is; the first (code 0) for
// any other text or none.
template <class Type, std::size_t N>
Type readType(const pnAttributeList& values, const char* const (&names)[N]) {
    if (const std::string_view* type = find(values, "type"))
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
    double elevation = 0.0, pressure = 0.0, demand = 0.0;
    readNumber(values, "elevation", elevation);
    readNumber(values, "pressure", pressure);
    pnNodeType type = readType<pnNodeType>(values, pnNodeTypeNames);
    readNumber(values, "demand", demand);
    // The warning belongs to the echo, so the record is made without it.
    if (pnNode::dropsDemand(type, demand)) {
        if (options_.echo) section.warned.push_back(static_cast<int>(section.records.size()));
        demand = +0.0;
    }
    section.records.emplace_back(pressure, demand, elevation, type);
    if (options_.keepInfo) keepInfo(section.info, raw, values);
}

void pnRecordBuilder::addLine(const pnRawRecord& raw, const pnAttributeList& values) {
    Section<pnLine>& section = lineSections_.back();
    double diameter = 0.0, length = 0.0, roughness = 0.0;
    int from = 0, to = 0;
    readNumber(values, "diameter", diameter);
    readNumber(values, "length", length);
    readNumber(values, "roughness", roughness);
    pnLineType type = readType<pnLineType>(values, pnLineTypeNames);
    readInteger(values, "from", from);
    readInteger(values, "to", to);
    section.records.emplace_back(diameter, length, roughness, from, to, type);
    if (section.records.back().isPump()) readNumber(values, "exponent", section.records.back().exponent);
    if (options_.keepInfo) keepInfo(section.info, raw, values);
}

void pnRecordBuilder::keepInfo(std::vector<pnElementInfo>& info, const pnRawRecord& raw,
                               const pnAttributeList& values) {
    pnElementInfo element;
    element.documentLine = raw.documentLine;
    if (const std::string_view* id = find(values, "id")) element.id = std::string(*id);
    const std::string_view* x = find(values, "x");
    const std::string_view* y = find(values, "y");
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
