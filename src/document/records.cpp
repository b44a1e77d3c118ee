#include "document/records.h"

#include <array>
#include <cstdint>

#include "document/numbers.h"

namespace {

// A record's attributes as the builder reads them: each of a list of names
// found once, numbers read as atof and atoi read them, and which attributes
// were plain decimal numbers read whole (bit k for values[k], k < 64).
class AttributeReader {
public:
    template <std::size_t N>
    AttributeReader(const pnAttributeList& values, const std::string_view (&names)[N]) : values_(values) {
        static_assert(N <= 16, "room for every name");
        for (std::size_t i = 0; i < values.size(); ++i) {
            const std::string_view name = values[i].first;
            for (std::size_t k = 0; k < N; ++k)
                if (!name.empty() && name[0] == names[k][0] && name == names[k]) {
                    if (found_[k] < 0) found_[k] = static_cast<int>(i);
                    break;
                }
        }
    }

    // The value of the k-th name (the first attribute of that name), or nullptr.
    const std::string_view* text(std::size_t k) const { return found_[k] < 0 ? nullptr : &values_[found_[k]].second; }
    void readNumber(std::size_t k, double& value) {
        const int i = found_[k];
        if (i < 0) return;
        if (pnReadPlainNumber(values_[i].second, value)) {
            if (i < 64) wholeNumbers_ |= std::uint64_t{1} << i;
        } else {
            value = pnScanNumber(values_[i].second).value;
        }
    }
    void readInteger(std::size_t k, int& value) const {
        if (found_[k] >= 0) value = pnReadInteger(values_[found_[k]].second);
    }
    // The type whose keyword the `type` attribute (the k-th name) is; the
    // first (code 0) for any other text or none.
    template <class Type, std::size_t N>
    Type readType(std::size_t k, const std::string_view (&keywords)[N]) const {
        if (const std::string_view* type = text(k))
            for (std::size_t code = 1; code < N; ++code)
                if (*type == keywords[code]) return static_cast<Type>(code);
        return static_cast<Type>(0);
    }
    std::uint64_t wholeNumbers() const { return wholeNumbers_; }

private:
    const pnAttributeList& values_;
    std::array<int, 16> found_ = filled(-1);
    std::uint64_t wholeNumbers_ = 0;

    static std::array<int, 16> filled(int value) {
        std::array<int, 16> all;
        all.fill(value);
        return all;
    }
};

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
    std::uint64_t wholeNumbers;
    if (section_ == pnRawRecord::Section::Nodes) {
        raw.number = static_cast<int>(nodeSections_.back().records.size()) + 1;
        wholeNumbers = addNode(raw, values);
    } else {
        raw.number = static_cast<int>(lineSections_.back().records.size()) + 1;
        wholeNumbers = addLine(raw, values);
    }
    // The bits name entries of values, so they tell of raw.attributes only
    // when that is the same list.
    raw.wholeNumbers = &values == &raw.attributes ? wholeNumbers : 0;
    if (options_.onRecord) options_.onRecord(raw);
}

std::uint64_t pnRecordBuilder::addNode(const pnRawRecord& raw, const pnAttributeList& values) {
    Section<pnNode>& section = nodeSections_.back();
    AttributeReader read(values, pnNodeAttributeNames);
    double elevation = 0.0, pressure = 0.0, demand = 0.0;
    read.readNumber(0, elevation);
    read.readNumber(1, pressure);
    pnNodeType type = read.readType<pnNodeType>(2, pnNodeTypeNames);
    read.readNumber(3, demand);
    // The warning belongs to the echo, so the record is made without it.
    if (pnNode::dropsDemand(type, demand)) {
        if (options_.echo) section.warned.push_back(static_cast<int>(section.records.size()));
        demand = +0.0;
    }
    section.records.emplace_back(pressure, demand, elevation, type);
    if (options_.keepInfo) keepInfo(section.info, raw, read.text(4), read.text(5), read.text(6));
    return read.wholeNumbers();
}

std::uint64_t pnRecordBuilder::addLine(const pnRawRecord& raw, const pnAttributeList& values) {
    Section<pnLine>& section = lineSections_.back();
    AttributeReader read(values, pnLineAttributeNames);
    double diameter = 0.0, length = 0.0, roughness = 0.0;
    int from = 0, to = 0;
    read.readNumber(0, diameter);
    read.readNumber(1, length);
    read.readNumber(2, roughness);
    pnLineType type = read.readType<pnLineType>(3, pnLineTypeNames);
    read.readInteger(4, from);
    read.readInteger(5, to);
    section.records.emplace_back(diameter, length, roughness, from, to, type);
    if (section.records.back().isPump()) read.readNumber(6, section.records.back().exponent);
    if (options_.keepInfo) keepInfo(section.info, raw, read.text(7), read.text(8), read.text(9));
    return read.wholeNumbers();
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
