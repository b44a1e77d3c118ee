#ifndef KALVEX_DOCUMENT_RECORDS_H
#define KALVEX_DOCUMENT_RECORDS_H

// The rules that turn the children of a document's root element into node
// and line records, the echo and the side information; both document
// readers feed it the same events in document order.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document/loader.h"

using pnAttributeList = std::vector<std::pair<std::string_view, std::string_view>>;

// The attributes the records and the side information read (each a string
// literal, so that data() ends in a NUL).
inline constexpr std::string_view pnNodeAttributeNames[] = {"elevation", "pressure", "type", "demand",
                                                            "id",        "x",        "y"};
inline constexpr std::string_view pnLineAttributeNames[] = {"diameter", "length", "roughness", "type", "from",
                                                            "to",       "exponent", "id",       "x",    "y"};

class pnRecordBuilder {
public:
    pnRecordBuilder(const pnLoadOptions& options, pnDocument& document);

    // One child of the root element, by the name the echo prints; returns
    // true when it is a section, whose children follow as records.
    bool rootChild(std::string_view name);
    // One child of the current section. `values` holds at least the
    // attributes of the section's list above (first of a name wins), with
    // the values the reader gives; raw.attributes is what onRecord sees,
    // after the record is made (raw.plainValues set).
    void record(pnRawRecord& raw, const pnAttributeList& values);

    // For a reader that knows every child of a document before it makes
    // any record (the plain reader), in three steps: once rootChild has
    // opened every section, sizeSection gives each its number of children
    // (the sections on any threads, each on one); then makeRecord makes
    // each child's record, on any thread, in any order; then checkRecord
    // hands the children to onRecord in document order.
    struct SectionPlace {
        pnRawRecord::Section section;
        std::size_t index;  // among the sections of its kind
    };
    // The section rootChild opened last.
    SectionPlace currentSection() const;
    void sizeSection(SectionPlace place, std::size_t children);
    // Makes child `number` (from 1) of that section from its values, whose
    // name codes are codes[0 .. values.size()); returns raw.plainValues.
    // It reads raw.documentLine only.
    std::uint64_t makeRecord(SectionPlace place, int number, const pnRawRecord& raw, const pnAttributeList& values,
                             const pnAttribute* codes);
    void checkRecord(const pnRawRecord& raw) const {
        if (options_.onRecord) options_.onRecord(raw);
    }
    // The whole document was read: keep the last sections, and the echo
    // (written now unless options.echoLater).
    void finish();

    pnRawRecord::Section section() const { return section_; }
    bool wantsRawAttributes() const { return static_cast<bool>(options_.onRecord); }

private:
    // A section as loaded, kept whole until the echo is written (a later
    // section of the same name replaces it only in the result).
    template <class Record>
    struct Section {
        std::vector<Record> records;
        std::vector<std::uint8_t> dropped;  // per node, with the echo: whether its demand was dropped
        std::vector<pnElementInfo> info;
    };
    // Each makes entry `index` of the section's tables and returns which
    // entries of values were plain numbers read whole.
    std::uint64_t makeNode(Section<pnNode>& section, std::size_t index, const pnRawRecord& raw,
                           const pnAttributeList& values, const pnAttribute* codes) const;
    std::uint64_t makeLine(Section<pnLine>& section, std::size_t index, const pnRawRecord& raw,
                           const pnAttributeList& values, const pnAttribute* codes) const;
    template <class Record>
    void size(Section<Record>& section, std::size_t records, const Record& blank) const;

    const pnLoadOptions& options_;
    pnDocument& document_;
    pnRawRecord::Section section_ = pnRawRecord::Section::Nodes;
    std::string echoText_;
    std::vector<pnEcho::Mark> marks_;
    std::vector<Section<pnNode>> nodeSections_;
    std::vector<Section<pnLine>> lineSections_;
    std::vector<pnAttribute> codes_;  // of the current record's values, kept for its room
};

#endif
