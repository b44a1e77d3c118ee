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
    // after the record is made (raw.wholeNumbers set).
    void record(pnRawRecord& raw, const pnAttributeList& values);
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
        std::vector<int> warned;  // indices of nodes whose demand was dropped
        std::vector<pnElementInfo> info;
    };
    // Each returns which entries of values were plain numbers read whole;
    // codes_ holds the codes of their names.
    std::uint64_t addNode(const pnRawRecord& raw, const pnAttributeList& values);
    std::uint64_t addLine(const pnRawRecord& raw, const pnAttributeList& values);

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
