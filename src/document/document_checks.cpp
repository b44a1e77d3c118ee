/*
 * Warns in two passes of what a network document says oddly. While the document is read, onRecord
 * judges each child by itself and notes which attributes each line has and which line ends are not
 * plain integers. Once the records are made, afterLoading uses these notes with the finished nodes
 * and lines for what needs the whole network: missing attributes, node ranges, finite values and
 * valve regulation. The notes are indexed by line number and start afresh with each lines section
 * that has a child. failStrictRun reads the count of warnings, so it belongs after afterLoading.
 */
#include "document/document_checks.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "did_you_mean.h"
#include "document/numbers.h"
#include "error.h"
#include "flowlaw.h"

namespace {

// Labels of the kinds of warnings, as their count of held-back lines names them.
const char* const unknownTypes = "unknown type keywords";
const char* const unknownAttributes = "unknown attributes";
const char* const missingAttributes = "missing attributes";
const char* const malformedNumbers = "malformed numbers";
const char* const badNodeNumbers = "bad node numbers";
const char* const nonElements = "children that are not elements";
const char* const badDiameters = "non-positive diameters";
const char* const selfLoops = "lines from a node to itself";
const char* const regulation = "valve and regulated node mismatches";
const char* const noFixedPressure = "networks without a fixed pressure";
const char* const nonFiniteNumbers = "numbers that are not finite";

// How checkElement treats a value: numbers and keywords are checked at once, integers are left for
// afterLoading, and text is accepted as it stands.
enum class Form { Number, Integer, Keyword, Text };

// Attributes of a line whose absence is judged after loading, as bits of
// the line's presence.
enum Presence : std::uint8_t {
    // Each is a bit of its own, so that they add up: a line with a diameter, a from and a to holds
    // 1 + 8 + 16 = 25.
    HasDiameter = 1, HasLength = 2, HasRoughness = 4, HasFrom = 8, HasTo = 16,
    NotAnElement = 32  // said once: its attributes are all absent
};

struct KnownAttribute {
    std::string_view name;
    Form form;
    std::uint8_t presence;  // the line's presence bit for attributes judged after loading
};

// The order decides ties in the hints, since pnDidYouMean keeps the earlier of two equally near
// names: "xy" is one edit from both x and y, and the hint names x.
const KnownAttribute nodeAttributes[] = {{"elevation", Form::Number, 0}, {"pressure", Form::Number, 0},
                                         {"type", Form::Keyword, 0},     {"demand", Form::Number, 0},
                                         {"id", Form::Text, 0},          {"x", Form::Number, 0},
                                         {"y", Form::Number, 0}};
const KnownAttribute lineAttributes[] = {{"diameter", Form::Number, HasDiameter}, {"length", Form::Number, HasLength},
                                         {"roughness", Form::Number, HasRoughness}, {"type", Form::Keyword, 0},
                                         {"from", Form::Integer, HasFrom},          {"to", Form::Integer, HasTo},
                                         {"exponent", Form::Number, 0},             {"id", Form::Text, 0},
                                         {"x", Form::Number, 0},                    {"y", Form::Number, 0}};

std::string_view attributeName(const KnownAttribute& attribute) { return attribute.name; }

// A section's known attributes by the codes of their names; null for a name
// the section does not know.
using AttributesByCode = std::array<const KnownAttribute*, pnAttributeCount>;
template <std::size_t N>
AttributesByCode byCode(const KnownAttribute (&attributes)[N]) {
    // The braces set every pointer to null, and the loop fills only the section's own names. Thus
    // "elevation" has a code, but its place in the table for lines stays null.
    AttributesByCode table{};
    for (const KnownAttribute& attribute : attributes)
        table[static_cast<std::size_t>(pnAttributeNamed(attribute.name))] = &attribute;
    return table;
}
const AttributesByCode nodeAttributesByCode = byCode(nodeAttributes);
const AttributesByCode lineAttributesByCode = byCode(lineAttributes);

bool isPlainInteger(std::string_view text) {
    int unused;
    return pnReadPlainInteger(text, unused);
}

// Takes the code the loader already found, when it gives codes, and matches the name again only
// when it does not.
pnAttribute codeOf(const pnRawRecord& record, std::size_t k) {
    return record.attributeCodes ? record.attributeCodes[k] : pnAttributeNamed(record.attributes[k].first);
}

const char* describeKind(pnRawRecord::Kind kind) {
    switch (kind) {
    case pnRawRecord::Kind::Text:
        return "text";
    case pnRawRecord::Kind::Comment:
        return "a comment";
    case pnRawRecord::Kind::CData:
        return "a CDATA section";
    // Element would end here too, but onRecord asks only about the other kinds.
    default:
        return "a processing instruction or entity reference";
    }
}


}  // namespace

void pnDocumentChecks::onRecord(const pnRawRecord& record) {
    const bool isLine = record.section == pnRawRecord::Section::Lines;
    std::string_view id;
    for (std::size_t k = 0; k < record.attributes.size(); ++k)
        if (codeOf(record, k) == pnAttribute::Id) id = record.attributes[k].second;
    // Told before the first warning about this record, with the id already looked up, so the place
    // is current when a warning is made.
    diagnostics_.place(isLine ? pnDiagnostics::Section::Lines : pnDiagnostics::Section::Nodes, record.number,
                       record.documentLine, id);
    if (isLine) {
        // Number 1 starts another lines section. What was noted of an earlier one is dropped,
        // because afterLoading gets only the last section's records.
        if (record.number == 1) {
            linePresence_.clear();
            endTexts_.clear();
            oversizedEnds_.clear();
        }
        // Pushed for every child, element or not, so that linePresence_[i - 1] stays line i.
        linePresence_.push_back(0);
    }
    if (record.kind != pnRawRecord::Kind::Element) {
        // This bit makes afterLoading skip the line; otherwise it would also warn of each
        // attribute the line lacks.
        if (isLine) linePresence_.back() = NotAnElement;
        warn(record, nonElements, [&] {
            return pnFormat("%s, not an element, yet it counts as a %s with every attribute at its default",
                            describeKind(record.kind), isLine ? "line" : "node");
        });
        return;
    }
    checkElement(record);
}

void pnDocumentChecks::checkElement(const pnRawRecord& record) {
    const bool isLine = record.section == pnRawRecord::Section::Lines;
    const AttributesByCode& knownByCode = isLine ? lineAttributesByCode : nodeAttributesByCode;
    // Gathered here and stored once: a store through a byte may alias
    // anything, which would make every pass of the loop load all again.
    std::uint8_t presence = 0;
    for (std::size_t k = 0; k < record.attributes.size(); ++k) {
        const auto& [name, value] = record.attributes[k];
        const KnownAttribute* known = knownByCode[static_cast<std::size_t>(codeOf(record, k))];
        if (!known) {
            // Before C++20 a lambda cannot capture a structured binding, hence the copy `name =
            // name`.
            warn(record, unknownAttributes, [&, name = name] {
                // For example, "lenght" is two substitutions from "length"; the limit is max(1, 6
                // / 3) = 2, so the hint is given.
                std::string hint = isLine ? pnDidYouMean(name, lineAttributes, attributeName)
                                    : pnDidYouMean(name, nodeAttributes, attributeName);
                return "unknown attribute \"" + pnQuoted(name) + "\" is ignored" + hint;
            });
            continue;
        }
        // What the loader read as plain needs no second look.
        const bool plain = k < 64 && (record.plainValues >> k & 1);
        // Attributes past the 64th have no bit in plainValues, so they are checked here even if
        // the loader read them as plain.
        switch (known->form) {
        case Form::Number:
            if (!plain) checkNumber(record, name, value);
            break;
        case Form::Keyword:
            if (!plain) checkType(record, value);
            break;
        case Form::Integer:
            // Kept rather than warned of, because the message needs the node count, known only in
            // afterLoading. The text is copied since the record's views end with the call. Only
            // from and to have this form, so whatever is not "to" is from.
            if (!plain && !isPlainInteger(value))
                endTexts_.push_back({record.number, name == "to", std::string(value)});
            break;
        case Form::Text:
            break;
        }
        // Set for malformed values too: such an attribute is present, and is not reported as
        // missing as well.
        presence |= known->presence;
    }
    if (isLine) linePresence_.back() |= presence;
}

// Tries the plain form first and scans the number only when that fails. A text that is not plain
// but is still read whole passes without a warning.
void pnDocumentChecks::checkNumber(const pnRawRecord& record, std::string_view name, std::string_view text) {
    if (pnIsPlainNumber(text)) return;
    pnNumberRead read = pnScanNumber(text);
    if (pnIsReadWhole(text, read.length)) return;
    warn(record, malformedNumbers, [&] {
        // The empty text is tested first because its read length is 0 as well. If the read of
        // "12abc" stops after 12, the length is not 0 and the last message applies.
        const char* problem = text.empty()        ? " is empty"
                              : read.length == 0 ? " is not a number"
                                                 : " has text after the number";
        return std::string(name) + "=\"" + pnQuoted(text) + "\"" + problem + "; it reads as " +
               pnNumberText(read.value);
    });
}

void pnDocumentChecks::checkType(const pnRawRecord& record, std::string_view text) {
    const bool isLine = record.section == pnRawRecord::Section::Lines;
    // This comparison minds letter case, while the edit distance of the hint does not. A keyword
    // wrong only in its case is therefore unknown, at distance 0 from the right one, which the
    // hint then names.
    if (isLine ? std::find(std::begin(pnLineTypeNames), std::end(pnLineTypeNames), text) != std::end(pnLineTypeNames)
               : std::find(std::begin(pnNodeTypeNames), std::end(pnNodeTypeNames), text) != std::end(pnNodeTypeNames))
        return;
    warn(record, unknownTypes, [&] {
        std::string hint = isLine ? pnDidYouMean(text, pnLineTypeNames) : pnDidYouMean(text, pnNodeTypeNames);
        return "unknown type \"" + pnQuoted(text) + "\" reads as " + (isLine ? "Line" : "UnknownPressure") + hint;
    });
}

// Runs the checks that need the finished records. The sort comes before checkLineEnds, which
// searches endTexts_ by halving, and the flush comes last, after every check has added its
// warnings.
void pnDocumentChecks::afterLoading(const std::vector<pnNode>& nodes, const std::vector<pnLine>& lines) {
    const int nodeCount = static_cast<int>(nodes.size());
    // Attributes come in document order, so a line's to may stand before its from. As false sorts
    // before true, from comes first here, as the key in checkLineEnds expects.
    std::sort(endTexts_.begin(), endTexts_.end(), [](const EndText& a, const EndText& b) {
        return std::make_pair(a.line, a.isTo) < std::make_pair(b.line, b.isTo);
    });
    // Lines that onRecord did not note count as having all of these attributes, so none is called
    // missing.
    linePresence_.resize(lines.size(), HasDiameter | HasLength | HasRoughness | HasFrom | HasTo);
    for (int i = 1; i <= static_cast<int>(lines.size()); ++i) {
        const pnLine& line = lines[i - 1];
        const std::uint8_t presence = linePresence_[i - 1];
        if (presence & NotAnElement) continue;
        // Valves are not asked for a diameter or a length.
        if (!line.isValve()) {
            if (!(presence & HasDiameter)) warnLine(missingAttributes, i, "no diameter attribute: it takes 0");
            if (!(presence & HasLength))
                warnLine(missingAttributes, i,
                         line.type == Line ? "no length attribute: it takes 0, which makes the line a zero-length "
                                             "connection"
                                           : "no length attribute: it takes 0");
        }
        if (line.type == Line && lawOf(line) == pnLaw::Friction && !(presence & HasRoughness))
            warnLine(missingAttributes, i, "no roughness attribute: it takes 0, so the smallest roughness applies");
        checkLineEnds(i, line, nodeCount);
        // Written as !(d > 0) so that NaN is caught along with zero and negatives. A missing
        // diameter, which also reads as 0, was warned of above and is left out by the presence
        // bit.
        if (line.type == Line && (presence & HasDiameter) && !(line.diameter > 0.0))
            warnLine(badDiameters, i, [&] { return "diameter " + pnNumberText(line.diameter) + " is not positive"; });
        // Only for a real node: two ends that are both 0 are equal too, but checkLineEnds has
        // already warned of them.
        if (line.from == line.to && line.from >= 1 && line.from <= nodeCount)
            warnLine(selfLoops, i, [&] { return pnFormat("runs from node %d to itself", line.from); });
    }
    checkFinite(nodes, lines);
    checkRegulation(nodes, lines);
    auto isFixed = [](const pnNode& node) { return node.type == ConstantPressure; };
    if (nodeCount > 0 && std::none_of(nodes.begin(), nodes.end(), isFixed)) {
        // Counted by hand, since the helpers that count are for nodes and lines only;
        // failStrictRun relies on the count.
        ++warnings_;
        diagnostics_.aboutDocument(noFixedPressure, "no node is ConstantPressure: nothing holds the network's pressures");
    }
    diagnostics_.flush();
}

// Its own message is not counted as a warning. It flushes again because afterLoading's flush came
// before this message.
bool pnDocumentChecks::failStrictRun() {
    if (warnings_ == 0) return false;
    diagnostics_.aboutDocument("strict refusals", pnFormat("%d warning%s, made errors by --strict; nothing solved",
                                                           warnings_, warnings_ == 1 ? "" : "s"));
    diagnostics_.flush();
    return true;
}

// Judges both ends of line i, counted from 1. Relies on afterLoading having sorted endTexts_ and
// sized linePresence_ to the lines.
void pnDocumentChecks::checkLineEnds(int i, const pnLine& line, int nodeCount) {
    const std::uint8_t presence = linePresence_[i - 1];
    // Most lines of most documents: both ends given, as plain numbers of
    // nodes.
    if ((presence & (HasFrom | HasTo)) == (HasFrom | HasTo) && endTexts_.empty() && line.from >= 1 &&
        line.from <= nodeCount && line.to >= 1 && line.to <= nodeCount)
        return;
    for (bool isTo : {false, true}) {
        const char* name = isTo ? "to" : "from";
        const int value = isTo ? line.to : line.from;
        if (!(presence & (isTo ? HasTo : HasFrom))) {
            warnLine(missingAttributes, i, [&] { return pnFormat("no %s attribute: it takes 0, which is no node", name); });
            continue;
        }
        // Finds the first entry not before (i, isTo), which may belong to a later end: with only
        // (5, from) kept, the search for (3, to) lands on it. Hence the comparison of both fields
        // below.
        auto found = std::lower_bound(endTexts_.begin(), endTexts_.end(), std::make_pair(i, isTo),
                                      [](const EndText& end, const std::pair<int, bool>& key) {
                                          return std::make_pair(end.line, end.isTo) < key;
                                      });
        const std::string* text =
            found != endTexts_.end() && found->line == i && found->isTo == isTo ? &found->text : nullptr;
        const bool inRange = value >= 1 && value <= nodeCount;
        // An end in range is still warned of when its text was not a plain integer, since the
        // number read may not be the one meant.
        if (inRange && !text) continue;
        auto attribute = [&] {
            return pnFormat("%s=\"", name) + (text ? pnQuoted(*text) : std::to_string(value)) + "\"";
        };
        if (text && !pnScanInteger(*text).fits) {
            // Kept already quoted for oversizedEnd, which can therefore find nothing before
            // afterLoading has run.
            oversizedEnds_.push_back({i, isTo, "\"" + pnQuoted(*text) + "\""});
            warnLine(badNodeNumbers, i, [&] {
                return attribute() + pnFormat(" does not fit an int, so it is no node number in 1..%d", nodeCount);
            });
        } else {
            warnLine(badNodeNumbers, i, [&] {
                std::string problem = nodeCount == 0 ? attribute() + " names no node: the network has none"
                                                     : attribute() + pnFormat(" is not a node number in 1..%d", nodeCount);
                return text ? problem + pnFormat("; it reads as %d", value) : problem;
            });
        }
    }
}

void pnDocumentChecks::checkFinite(const std::vector<pnNode>& nodes, const std::vector<pnLine>& lines) {
    // NaN and infinities read as numbers ("nan", "inf", "1e999") pass through
    // the solver unchecked.
    auto check = [this](bool isLine, int number, const char* name, double value) {
        if (std::isfinite(value)) return;
        auto text = [&] { return std::string(name) + " is " + pnNumberText(value) + ", not a finite number"; };
        if (isLine)
            warnLine(nonFiniteNumbers, number, text);
        else
            warnNode(nonFiniteNumbers, number, text);
    };
    for (int k = 1; k <= static_cast<int>(nodes.size()); ++k) {
        const pnNode& node = nodes[k - 1];
        check(false, k, "elevation", node.elevation);
        check(false, k, "pressure", node.pressure);
        check(false, k, "demand", node.demand);
    }
    for (int i = 1; i <= static_cast<int>(lines.size()); ++i) {
        const pnLine& line = lines[i - 1];
        check(true, i, "diameter", line.diameter);
        check(true, i, "length", line.length);
        check(true, i, "roughness", line.roughness);
        // Other lines may carry an exponent too, but it is checked for pumps only.
        if (line.isPump()) check(true, i, "exponent", line.exponent);
    }
}

// Matches valves and nodes both ways: first each valve marks the node it regulates and checks its
// type, then each RegulatePressure node without a mark is reported.
void pnDocumentChecks::checkRegulation(const std::vector<pnNode>& nodes, const std::vector<pnLine>& lines) {
    const int nodeCount = static_cast<int>(nodes.size());
    // One longer than the nodes, so that node numbers from 1 index it directly; element 0 stays
    // unused.
    std::vector<bool> regulated(nodeCount + 1, false);
    for (int i = 1; i <= static_cast<int>(lines.size()); ++i) {
        const pnLine& line = lines[i - 1];
        if (!line.isValve()) continue;
        const bool atTo = line.type == PRVEnd;
        const int end = atTo ? line.to : line.from;
        // checkLineEnds has already warned of such an end, and it would index outside both
        // vectors.
        if (end < 1 || end > nodeCount) continue;
        regulated[end] = true;
        const pnNodeType type = nodes[end - 1].type;
        if (type != RegulatePressure)
            warnLine(regulation, i, [&] {
                // Both name tables are indexed by the type's value, so their order must follow
                // that of the enums.
                return pnFormat("%s regulates its %s node %d, which is %s, not RegulatePressure",
                                pnLineTypeNames[line.type].data(), atTo ? "to" : "from", end,
                                pnNodeTypeNames[type].data());
            });
    }
    for (int k = 1; k <= nodeCount; ++k)
        if (nodes[k - 1].type == RegulatePressure && !regulated[k])
            warnNode(regulation, k,
                     "RegulatePressure, but no valve regulates it (a PRVEnd line ending here or a PRVStart line "
                     "starting here)");
}

// The pointer leads into oversizedEnds_, so it holds only until that vector next changes, as when
// another lines section begins.
const std::string* pnDocumentChecks::oversizedEnd(int i, bool isTo) const {
    for (const EndText& end : oversizedEnds_)
        if (end.line == i && end.isTo == isTo) return &end.text;
    return nullptr;
}
