/*
 * Builds nodes and formats each as one text line. print() goes through appendTo(), which lets
 * writeTo() fill a stack buffer and copies up to the returned end, so the buffer needs no
 * terminating NUL.
 */
#include "node.h"

#include <cstdio>
#include <string>

#include "format.h"

pnNode::pnNode(double pressure, double demand, double elevation, pnNodeType type)
    : pressure(pressure), demand(demand), elevation(elevation), leakCoefficient(0.0), type(type) {
    if (dropsDemand(type, demand)) {
        std::fputs(demandWarning, stdout);
        this->demand = +0.0;
    }
}

void pnNode::print() const {
    std::string text;
    appendTo(text);
    std::fputs(text.c_str(), stdout);
}

void pnNode::appendTo(std::string& text) const {
    char line[printLength];
    text.append(line, writeTo(line));
}

// "p=%f, Demand=%f, Elevation=%f, Type=%d, HGL=%f\n"
char* pnNode::writeTo(char* out) const {
    out = writeFixed(writeLiteral(out, "p="), pressure);
    out = writeFixed(writeLiteral(out, ", Demand="), demand);
    out = writeFixed(writeLiteral(out, ", Elevation="), elevation);
    out = writeInteger(writeLiteral(out, ", Type="), static_cast<int>(type));
    // Counts 10000 Pa as one metre of head: 200000 Pa at elevation 5 gives 25.
    out = writeFixed(writeLiteral(out, ", HGL="), elevation + pressure / 10000.0);
    *out++ = '\n';
    return out;
}
