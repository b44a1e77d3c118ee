/*
 * Turns the attribute lists of a document's elements into node and line records. A call of
 * rootChild opens a section, and later records go to the newest section of that kind. They arrive
 * either one at a time through record, which appends, or through makeRecord, which fills slots
 * that sizeSection has made beforehand. Both ways meet in makeNode and makeLine, which read the
 * values through a short-lived AttributeReader and report which of them were plain. At the end
 * finish moves the results into the document and, when asked, builds the echo.
 */
#include "document/records.h"

#include <array>
#include <cstdint>
#include <type_traits>

#include "document/numbers.h"

namespace {

// A record's attributes as the builder reads them: the first of each known
// name, numbers read as atof and atoi read them, and which attributes were
// plain (bit k for values[k], k < 64; see pnRawRecord::plainValues).
class AttributeReader {
public:
    // codes[i] is the code of values[i]'s name.
    AttributeReader(const pnAttributeList& values, const pnAttribute* codes) : values_(values) {
        // -1 stands for a name that has not been seen, since 0 is a valid position in the list.
        found_.fill(-1);
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Codes index the array directly, so each one, Unknown included, must be below
            // pnAttributeCount. A repeated name keeps its first position: with x at 0 and again at
            // 3, found stays 0.
            int& found = found_[static_cast<std::size_t>(codes[i])];
            if (found < 0) found = static_cast<int>(i);
        }
    }

    // The value of the first attribute of that name, or nullptr.
    const std::string_view* text(pnAttribute name) const {
        const int i = index(name);
        return i < 0 ? nullptr : &values_[i].second;
    }
    // Leaves value untouched when the attribute is missing, so the caller's initial value serves
    // as the default.
    void readNumber(pnAttribute name, double& value) {
        const int i = index(name);
        if (i < 0) return;
        if (pnReadPlainNumber(values_[i].second, value))
            markPlain(i);
        else
            value = pnScanNumber(values_[i].second).value;
    }
    void readInteger(pnAttribute name, int& value) {
        const int i = index(name);
        if (i < 0) return;
        if (pnReadPlainInteger(values_[i].second, value))
            markPlain(i);
        else
            value = pnReadInteger(values_[i].second);
    }
    // The type whose keyword the `type` attribute is; the first (code 0) for
    // any other text or none.
    template <class Type, std::size_t N>
    Type readType(const std::string_view (&keywords)[N]) {
        // The position of a keyword in the array becomes the enum value, so the keywords must
        // stand in the order of the enum.
        const int i = index(pnAttribute::Type);
        if (i < 0) return static_cast<Type>(0);
        for (std::size_t code = 0; code < N; ++code)
            if (values_[i].second == keywords[code]) {
                markPlain(i);
                return static_cast<Type>(code);
            }
        // Unknown text gives the same type as the first keyword but is not marked plain, so the
        // two cases stay distinguishable in the bits.
        return static_cast<Type>(0);
    }
    std::uint64_t plainValues() const { return plainValues_; }

private:
    int index(pnAttribute name) const { return found_[static_cast<std::size_t>(name)]; }
    void markPlain(int i) {
        // Shifting a 64-bit value by 64 or more is undefined, so attributes from position 64 on
        // are simply never reported as plain. Position 2 sets the bit with value 4.
        if (i < 64) plainValues_ |= std::uint64_t{1} << i;
    }

    // Only a reference: the list must outlive the reader, and text returns pointers into it.
    const pnAttributeList& values_;
    std::array<int, pnAttributeCount> found_;
    std::uint64_t plainValues_ = 0;
};

// The record's name and place, for a document kept with its side information.
void keepInfo(pnElementInfo& element, const pnRawRecord& raw, AttributeReader& read) {
    element.documentLine = raw.documentLine;
    if (const std::string_view* id = read.text(pnAttribute::Id)) element.id = std::string(*id);
    // Coordinates count only as a pair. With x alone, neither is read and hasCoordinates is not
    // set.
    if (read.text(pnAttribute::X) && read.text(pnAttribute::Y)) {
        read.readNumber(pnAttribute::X, element.x);
        read.readNumber(pnAttribute::Y, element.y);
        element.hasCoordinates = true;
    }
}

// Reads the coordinates only to tell onRecord which were plain numbers
// read whole, which then needs no second look at them.
void readCoordinates(AttributeReader& read) {
    double unused;
    read.readNumber(pnAttribute::X, unused);
    read.readNumber(pnAttribute::Y, unused);
}

}  // namespace

// An empty name falls to the default case, so name[0] is never read from it. For "demand", length
// 6 and the letter d leave one comparison; "docked" takes the same path and fails it. A new name
// sharing both length and first letter with a known one needs a further test.
pnAttribute pnAttributeNamed(std::string_view name) {
    // Told apart by length and one character, then compared once.
    auto is = [name](std::string_view known, pnAttribute code) {
        return name == known ? code : pnAttribute::Unknown;
    };
    switch (name.size()) {
    case 1:
        return name[0] == 'x' ? pnAttribute::X : name[0] == 'y' ? pnAttribute::Y : pnAttribute::Unknown;
    case 2:
        return name[0] == 'i' ? is("id", pnAttribute::Id) : is("to", pnAttribute::To);
    case 4:
        return name[0] == 't' ? is("type", pnAttribute::Type) : is("from", pnAttribute::From);
    case 6:
        return name[0] == 'd' ? is("demand", pnAttribute::Demand) : is("length", pnAttribute::Length);
    case 8:
        return name[0] == 'p'   ? is("pressure", pnAttribute::Pressure)
               : name[0] == 'd' ? is("diameter", pnAttribute::Diameter)
                                : is("exponent", pnAttribute::Exponent);
    case 9:
        return name[0] == 'e' ? is("elevation", pnAttribute::Elevation) : is("roughness", pnAttribute::Roughness);
    default:
        return pnAttribute::Unknown;
    }
}

pnRecordBuilder::pnRecordBuilder(const pnLoadOptions& options, pnDocument& document)
    : options_(options), document_(document) {}

bool pnRecordBuilder::rootChild(std::string_view name) {
    if (options_.echo) {
        echoText_ += name;
        echoText_ += '\n';
    }
    if (name == "nodes") {
        section_ = pnRawRecord::Section::Nodes;
        // The mark lies just after the section's own name in the echo text: if "nodes" is the
        // first child and echo is on, that is 6, counting the newline. The index is taken before
        // the section is added, so it is that of the new one.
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
    // section_ keeps its former value here, so passing this element's children to record would add
    // them to the section opened before.
    return false;
}

// Needs a section opened by rootChild, because it takes the last one without checking that there
// is any.
void pnRecordBuilder::record(pnRawRecord& raw, const pnAttributeList& values) {
    raw.section = section_;
    codes_.clear();
    for (const auto& attribute : values) codes_.push_back(pnAttributeNamed(attribute.first));
    std::uint64_t plainValues;
    if (section_ == pnRawRecord::Section::Nodes) {
        Section<pnNode>& section = nodeSections_.back();
        size(section, section.records.size() + 1, pnNode(0.0, 0.0, 0.0, UnknownPressure));
        // Numbers start at 1 within each section, so the record just added at index 0 is number 1.
        raw.number = static_cast<int>(section.records.size());
        plainValues = makeNode(section, section.records.size() - 1, raw, values, codes_.data());
    } else {
        Section<pnLine>& section = lineSections_.back();
        size(section, section.records.size() + 1, pnLine(0.0, 0.0, 0.0, 0, 0, Line));
        raw.number = static_cast<int>(section.records.size());
        plainValues = makeLine(section, section.records.size() - 1, raw, values, codes_.data());
    }
    // The bits name entries of values, so they tell of raw.attributes only
    // when that is the same list.
    const bool sameList = &values == &raw.attributes;
    raw.plainValues = sameList ? plainValues : 0;
    // Points into codes_, which the next call refills, so it must not be kept beyond this record.
    raw.attributeCodes = sameList ? codes_.data() : nullptr;
    checkRecord(raw);
}

template <class Record>
void pnRecordBuilder::size(Section<Record>& section, std::size_t records, const Record& blank) const {
    // The side lists grow together with the records under the same options that makeNode and
    // makeLine test before writing to them. Changing a condition in one place only would make them
    // write past the end.
    section.records.resize(records, blank);
    if (options_.echo && std::is_same<Record, pnNode>::value) section.dropped.resize(records);
    if (options_.keepInfo) section.info.resize(records);
}

pnRecordBuilder::SectionPlace pnRecordBuilder::currentSection() const {
    // A place holds an index and not a pointer, so it stays valid when a later section makes the
    // vector reallocate. A section of the current kind must be open, or the subtraction wraps
    // around.
    return {section_, section_ == pnRawRecord::Section::Nodes ? nodeSections_.size() - 1 : lineSections_.size() - 1};
}

void pnRecordBuilder::sizeSection(SectionPlace place, std::size_t children) {
    if (place.section == pnRawRecord::Section::Nodes)
        size(nodeSections_[place.index], children, pnNode(0.0, 0.0, 0.0, UnknownPressure));
    else
        size(lineSections_[place.index], children, pnLine(0.0, 0.0, 0.0, 0, 0, Line));
}

// The number counts from 1, and its slot must already exist through sizeSection, as nothing here
// checks the range. Unlike record, this hands the plain bits back to the caller and does not call
// checkRecord.
std::uint64_t pnRecordBuilder::makeRecord(SectionPlace place, int number, const pnRawRecord& raw,
                                          const pnAttributeList& values, const pnAttribute* codes) {
    const std::size_t index = static_cast<std::size_t>(number - 1);
    return place.section == pnRawRecord::Section::Nodes
               ? makeNode(nodeSections_[place.index], index, raw, values, codes)
               : makeLine(lineSections_[place.index], index, raw, values, codes);
}

std::uint64_t pnRecordBuilder::makeNode(Section<pnNode>& section, std::size_t index, const pnRawRecord& raw,
                                        const pnAttributeList& values, const pnAttribute* codes) const {
    AttributeReader read(values, codes);
    double elevation = 0.0, pressure = 0.0, demand = 0.0;
    read.readNumber(pnAttribute::Elevation, elevation);
    read.readNumber(pnAttribute::Pressure, pressure);
    pnNodeType type = read.readType<pnNodeType>(pnNodeTypeNames);
    read.readNumber(pnAttribute::Demand, demand);
    // The warning belongs to the echo, so the record is made without it.
    if (pnNode::dropsDemand(type, demand)) {
        if (options_.echo) section.dropped[index] = 1;
        demand = +0.0;
    }
    section.records[index] = pnNode(pressure, demand, elevation, type);
    if (options_.keepInfo)
        keepInfo(section.info[index], raw, read);
    else if (options_.onRecord)
        readCoordinates(read);
    // Taken last, so that the bits of the coordinates read just above are included.
    return read.plainValues();
}

std::uint64_t pnRecordBuilder::makeLine(Section<pnLine>& section, std::size_t index, const pnRawRecord& raw,
                                        const pnAttributeList& values, const pnAttribute* codes) const {
    AttributeReader read(values, codes);
    double diameter = 0.0, length = 0.0, roughness = 0.0;
    int from = 0, to = 0;
    read.readNumber(pnAttribute::Diameter, diameter);
    read.readNumber(pnAttribute::Length, length);
    read.readNumber(pnAttribute::Roughness, roughness);
    pnLineType type = read.readType<pnLineType>(pnLineTypeNames);
    read.readInteger(pnAttribute::From, from);
    read.readInteger(pnAttribute::To, to);
    pnLine& line = section.records[index] = pnLine(diameter, length, roughness, from, to, type);
    // The exponent is read for pumps only, straight into the stored record. On any other line it
    // is neither read nor marked plain.
    if (line.isPump()) read.readNumber(pnAttribute::Exponent, line.exponent);
    if (options_.keepInfo)
        keepInfo(section.info[index], raw, read);
    else if (options_.onRecord)
        readCoordinates(read);
    return read.plainValues();
}

void pnRecordBuilder::finish() {
    // Only the last section of each kind reaches the document: after node sections of 3 and 5
    // records, it holds the 5. Without any such section the document's list is left as it was.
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
        for (Section<pnNode>& section : nodeSections_) {
            // Collects positions counted from 0: flags 0, 1, 0, 1 give 1 and 3. The flags were not
            // moved out above, so the last section still has its own.
            std::vector<int> warned;
            for (std::size_t k = 0; k < section.dropped.size(); ++k)
                if (section.dropped[k]) warned.push_back(static_cast<int>(k));
            nodeSections.push_back({std::move(section.records), std::move(warned)});
        }
        std::vector<std::vector<pnLine>> lineSections;
        for (Section<pnLine>& section : lineSections_) lineSections.push_back(std::move(section.records));
        document_.echo = pnEcho(std::move(echoText_), std::move(marks_), std::move(nodeSections), std::move(lineSections));
        // The last sections have already given their records to the document, so write is passed
        // the document's lists. With echoLater the finished echo just stays in the document.
        if (!options_.echoLater) document_.echo.write(document_.nodes, document_.lines);
    }
    nodeSections_.clear();
    lineSections_.clear();
}
