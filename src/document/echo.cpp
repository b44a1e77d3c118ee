/*
 * Writes the echo as one numbered run of items, so that any stretch of it can be formatted by
 * itself. write lays out the parts, each a piece of text followed by a section's records, and
 * hands pnWriteItems a function that formats the items from first up to last. The constructor
 * makes the echo pending, and the first write ends that; a default-made echo writes nothing.
 */
#include "document/echo.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "text_pieces.h"

pnEcho::pnEcho(std::string text, std::vector<Mark> marks, std::vector<NodeSection> nodeSections,
               std::vector<std::vector<pnLine>> lineSections)
    : pending_(true), text_(std::move(text)), marks_(std::move(marks)), nodeSections_(std::move(nodeSections)),
      lineSections_(std::move(lineSections)) {}

void pnEcho::write(const std::vector<pnNode>& nodes, const std::vector<pnLine>& lines, pnWorkers* team) {
    if (!pending_) return;
    pending_ = false;
    // The echo as a sequence of items: before each section the text that
    // leads to it, then its records; at the end the text after the last.
    struct Part {
        // With sections of 3 and 2 records the parts start at items 0, 4 and 7, and there are 8
        // items in all.
        std::size_t firstItem;
        std::size_t textBegin, textEnd;
        const NodeSection* nodeSection;  // or a line section, or neither (the closing text)
        const std::vector<pnNode>* nodes;
        const std::vector<pnLine>* lines;
        std::size_t records() const { return nodes ? nodes->size() : lines ? lines->size() : 0; }
    };
    std::vector<Part> parts;
    std::size_t items = 0, written = 0;
    for (const Mark& mark : marks_) {
        Part part{items, written, mark.textEnd, nullptr, nullptr, nullptr};
        if (mark.section == Section::Nodes) {
            part.nodeSection = &nodeSections_[mark.index];
            // The last section's records come from the caller, but its warned indices still come
            // from the echo's own section.
            part.nodes = mark.index + 1 == nodeSections_.size() ? &nodes : &part.nodeSection->records;
        } else {
            part.lines = mark.index + 1 == lineSections_.size() ? &lines : &lineSections_[mark.index];
        }
        parts.push_back(part);
        items += 1 + part.records();
        written = mark.textEnd;
    }
    parts.push_back({items, written, text_.size(), nullptr, nullptr, nullptr});
    ++items;

    auto format = [this, &parts](std::size_t first, std::size_t last, pnTextSink& out) {
        // The last part starting at or before `first`. The first part starts at item 0, so
        // stepping back one is always valid.
        auto part = std::upper_bound(parts.begin(), parts.end(), first,
                                     [](std::size_t item, const Part& p) { return item < p.firstItem; }) - 1;
        for (std::size_t item = first; item < last; ++part) {
            std::size_t k = item - part->firstItem;  // 0: the text; then record k - 1
            if (k == 0) {
                out.put(text_.data() + part->textBegin, part->textEnd - part->textBegin);
                out.spill();
                ++item;
                k = 1;
            }
            // Stops at the end of the stretch or of the part, whichever comes first.
            const std::size_t end = std::min(last - part->firstItem, 1 + part->records());
            if (part->nodes) {
                const std::vector<int>& warned = part->nodeSection->warned;
                // A stretch may begin in mid-section, so the warnings of earlier records are
                // skipped. This needs `warned` in ascending order.
                auto warning = std::lower_bound(warned.begin(), warned.end(), static_cast<int>(k - 1));
                for (; k < end; ++k) {
                    if (warning != warned.end() && *warning == static_cast<int>(k - 1)) {
                        out.putWord(demandWarning);
                        ++warning;
                    }
                    out.putRecord((*part->nodes)[k - 1]);
                    out.spill();
                }
            } else if (part->lines) {
                for (; k < end; ++k) {
                    out.putRecord((*part->lines)[k - 1]);
                    out.spill();
                }
            }
            item = part->firstItem + end;
        }
    };
    pnWriteItems(stdout, items, format, team);
}
