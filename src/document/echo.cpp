#include "document/echo.h"

#include <cstdio>
#include <utility>

#include "text_sink.h"

pnEcho::pnEcho(std::string text, std::vector<Mark> marks, std::vector<NodeSection> nodeSections,
               std::vector<std::vector<pnLine>> lineSections)
    : pending_(true), text_(std::move(text)), marks_(std::move(marks)), nodeSections_(std::move(nodeSections)),
      lineSections_(std::move(lineSections)) {}

void pnEcho::write(const std::vector<pnNode>& nodes, const std::vector<pnLine>& lines) {
    if (!pending_) return;
    pending_ = false;
    pnTextSink out(stdout);
    auto writeRecord = [&out](const auto& record) {
        out.putRecord(record);
        out.spill();
    };
    std::size_t written = 0;
    auto writeText = [&](std::size_t end) {
        out.put(text_.data() + written, end - written);
        written = end;
        out.spill();
    };
    for (const Mark& mark : marks_) {
        writeText(mark.textEnd);
        if (mark.section == Section::Nodes) {
            const NodeSection& section = nodeSections_[mark.index];
            const std::vector<pnNode>& records = mark.index + 1 == nodeSections_.size() ? nodes : section.records;
            auto warned = section.warned.begin();
            for (std::size_t k = 0; k < records.size(); ++k) {
                if (warned != section.warned.end() && *warned == static_cast<int>(k)) {
                    out.putWord(demandWarning);
                    ++warned;
                }
                writeRecord(records[k]);
            }
        } else {
            const bool last = mark.index + 1 == lineSections_.size();
            for (const pnLine& line : last ? lines : lineSections_[mark.index]) writeRecord(line);
        }
    }
    writeText(text_.size());
}
