#ifndef KALVEX_DOCUMENT_INFO_H
#define KALVEX_DOCUMENT_INFO_H

// What the loader keeps of a network document beside the solver's records,
// and what it hands to the document checks. Both are spent only when asked
// for (pnLoadOptions), so a plain run pays nothing for them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The name and place of one node or line of the document.
struct pnElementInfo {
    std::string id;  // the `id` attribute; empty when the element has none
    double x = 0.0;  // the `x` and `y` attributes, when hasCoordinates
    double y = 0.0;
    bool hasCoordinates = false;
    long documentLine = 0;  // the document line the record starts on
};

struct pnDocumentInfo {
    std::string fileName;
    std::vector<pnElementInfo> nodes;  // nodes[k-1] is node k
    std::vector<pnElementInfo> lines;  // lines[i-1] is line i
};

// The attribute names node and line records read, each by one code, so
// that a name is matched once however often it is looked at.
enum class pnAttribute : std::uint8_t {
    Elevation, Pressure, Type, Demand, Id, X, Y, Diameter, Length, Roughness, From, To, Exponent,
    Unknown  // any other name
};
inline constexpr std::size_t pnAttributeCount = static_cast<std::size_t>(pnAttribute::Unknown) + 1;
pnAttribute pnAttributeNamed(std::string_view name);

// One child of a nodes or lines section as the document gives it, just
// before it becomes a record.
struct pnRawRecord {
    enum class Section { Nodes, Lines };
    enum class Kind { Element, Text, Comment, CData, Other };
    Section section = Section::Nodes;
    int number = 0;  // the record's number in its section, from 1
    long documentLine = 0;
    Kind kind = Kind::Element;
    std::string_view name;  // the element's name; empty for other kinds
    // Every attribute with its value as the loader reads it (entity
    // references expanded, declared defaults included), in document order.
    std::vector<std::pair<std::string_view, std::string_view>> attributes;
    // Bit k (k < 64): attributes[k] is a value the loader read as plain: a
    // decimal number read whole, an integer that names its value exactly
    // (see pnReadPlainInteger), a type keyword; 0 where it does not say.
    std::uint64_t plainValues = 0;
    // attributeCodes[k] is pnAttributeNamed(attributes[k].first); null where
    // it does not say.
    const pnAttribute* attributeCodes = nullptr;
};

struct pnLoadOptions {
    bool echo = true;       // print the echo (sections and records as read) once the document is read
    bool echoLater = false;  // with echo: leave it to pnDocument::echo.write instead
    bool keepInfo = false;  // fill pnDocumentInfo
    // Called for every child of a section, before its record is made; the
    // views are valid during the call only.
    std::function<void(const pnRawRecord&)> onRecord;
    // The plain reader's pieces: 0 to choose by the document's size and the
    // cores; else at most that many, on as many threads, however small the
    // document (so that tests reach every way the pieces join).
    int plainPieces = 0;
};

#endif
