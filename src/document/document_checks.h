#ifndef KALVEX_DOCUMENT_CHECKS_H
#define KALVEX_DOCUMENT_CHECKS_H

// Checks of a network document for what the loader lets pass without a
// word: unknown type keywords and attribute names, missing attributes,
// malformed and non-finite numbers, node numbers outside the network,
// children of a section that are not elements, and a network that cannot be
// solved as written. Every finding is a warning through pnDiagnostics; nothing the
// loader reads is changed.

#include <cstdint>
#include <string>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "document/document_info.h"
#include "line.h"
#include "node.h"

class pnDocumentChecks {
public:
    explicit pnDocumentChecks(pnDiagnostics& diagnostics) : diagnostics_(diagnostics) {}

    // Every child of a section, as the loader meets it.
    void onRecord(const pnRawRecord& record);
    // The records the loader made of the document's last sections; then
    // writes every warning (pnDiagnostics::flush).
    void afterLoading(const std::vector<pnNode>& nodes, const std::vector<pnLine>& lines);

    int warnings() const { return warnings_; }
    // Under --strict: when there were warnings, says that they are errors
    // now and returns true.
    bool failStrictRun();

    // The text of line i's `from` (or `to`) end where its digits do not fit
    // an int, quoted for a message; nullptr otherwise.
    const std::string* oversizedEnd(int i, bool isTo) const;

private:
    struct EndText {
        int line;
        bool isTo;
        std::string text;  // as the document gives it
    };

    void checkElement(const pnRawRecord& record);
    void checkNumber(const pnRawRecord& record, std::string_view name, std::string_view text);
    void checkType(const pnRawRecord& record, std::string_view text);
    void checkLineEnds(int i, const pnLine& line, int nodeCount);
    void checkFinite(const std::vector<pnNode>& nodes, const std::vector<pnLine>& lines);
    void checkRegulation(const std::vector<pnNode>& nodes, const std::vector<pnLine>& lines);
    // A warning's text is made only when it is shown (see pnDiagnostics).
    template <typename Text>
    void warn(const pnRawRecord& record, const char* kind, Text&& text) {
        if (record.section == pnRawRecord::Section::Nodes)
            warnNode(kind, record.number, text);
        else
            warnLine(kind, record.number, text);
    }
    template <typename Text>
    void warnNode(const char* kind, int k, Text&& text) {
        ++warnings_;
        diagnostics_.aboutNode(kind, k, text);
    }
    template <typename Text>
    void warnLine(const char* kind, int i, Text&& text) {
        ++warnings_;
        diagnostics_.aboutLine(kind, i, text);
    }

    pnDiagnostics& diagnostics_;
    int warnings_ = 0;
    std::vector<std::uint8_t> linePresence_;  // per line of the last lines section: which attributes it has
    std::vector<EndText> endTexts_;           // ends of the last lines section that are not plain integers
    std::vector<EndText> oversizedEnds_;
};

#endif
