#ifndef KALVEX_DOCUMENT_ECHO_H
#define KALVEX_DOCUMENT_ECHO_H

// The echo of a network document: the root element's children by name and
// every record of every section as read, in document order, on standard
// output.

#include <cstddef>
#include <string>
#include <vector>

#include "line.h"
#include "node.h"

class pnWorkers;

class pnEcho {
public:
    // Where a section's records stand in the text of the root's children.
    enum class Section { Nodes, Lines };
    struct Mark {
        std::size_t textEnd;  // the text before the section's records
        Section section;
        std::size_t index;  // of the section among those of its kind
    };
    struct NodeSection {
        std::vector<pnNode> records;
        std::vector<int> warned;  // indices of nodes whose demand was dropped
    };

    pnEcho() = default;
    pnEcho(std::string text, std::vector<Mark> marks, std::vector<NodeSection> nodeSections,
           std::vector<std::vector<pnLine>> lineSections);

    // Writes the echo once; later calls write nothing. The records of the
    // last section of each kind are the document's, given as they were
    // loaded; the earlier sections' the echo keeps itself. The team, when
    // given, shares the formatting.
    void write(const std::vector<pnNode>& nodes, const std::vector<pnLine>& lines, pnWorkers* team = nullptr);

private:
    bool pending_ = false;
    std::string text_;
    std::vector<Mark> marks_;
    std::vector<NodeSection> nodeSections_;
    std::vector<std::vector<pnLine>> lineSections_;
};

#endif
