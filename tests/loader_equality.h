#ifndef KALVEX_LOADER_EQUALITY_H
#define KALVEX_LOADER_EQUALITY_H

// Everything one reader makes of a document, as text, so that the streaming
// reader can be held to the tree reader: the status, the echo, every record
// field, the side information and what the checks are handed.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "document/loader.h"
#include "error.h"

inline void appendExact(std::string& out, double value) {
    char text[40];
    std::snprintf(text, sizeof text, " %a", value);
    out += text;
}

// pieces: the plain reader's (pnLoadOptions::plainPieces).
inline std::string describeLoad(const char* fileName, pnReader reader, int pieces = 0) {
    std::string out, raws;
    pnLoadOptions options;
    options.keepInfo = true;
    options.plainPieces = pieces;
    options.onRecord = [&](const pnRawRecord& raw) {
        std::string& out = raws;
        out += raw.section == pnRawRecord::Section::Nodes ? "raw node " : "raw line ";
        out += std::to_string(raw.number) + " kind " + std::to_string(static_cast<int>(raw.kind)) + " line " +
               std::to_string(raw.documentLine) + " <" + std::string(raw.name) + ">";
        for (const auto& attribute : raw.attributes)
            out += " [" + std::string(attribute.first) + "]=[" + std::string(attribute.second) + "]";
        out += '\n';
    };
    // The echo goes to standard output: catch it in memory.
    char* echo = nullptr;
    std::size_t echoSize = 0;
    FILE* saved = stdout;
    stdout = open_memstream(&echo, &echoSize);
    if (!stdout) std::abort();
    try {
        pnDocument document = pnLoadDocument(fileName, options, reader);
        // For a document found unreadable part way, the streaming reader
        // has handed on records the tree reader never reached.
        out += raws + "loaded\n";
        for (const pnNode& node : document.nodes) {
            node.appendTo(out);
            for (double value : {node.pressure, node.demand, node.elevation}) appendExact(out, value);
            out += '\n';
        }
        for (const pnLine& line : document.lines) {
            line.appendTo(out);
            for (double value : {line.diameter, line.length, line.roughness, line.exponent}) appendExact(out, value);
            out += '\n';
        }
        for (const auto* elements : {&document.info.nodes, &document.info.lines})
            for (const pnElementInfo& element : *elements) {
                out += "info [" + element.id + "] line " + std::to_string(element.documentLine);
                if (element.hasCoordinates) {
                    appendExact(out, element.x);
                    appendExact(out, element.y);
                }
                out += '\n';
            }
    } catch (const pnError& error) {
        out += "error " + std::string(error.what()) + " status " + std::to_string(error.status) + "\n";
    }
    std::fclose(stdout);
    stdout = saved;
    out += "echo:\n" + std::string(echo, echoSize);
    std::free(echo);
    return out;
}

#endif
