// The results as one JSON document: the network's counts, the units, how
// the solver balanced it, and every node and link with the columns of the
// tables.

#include "results/json_text.h"
#include "results/table.h"
#include "results/text_sink.h"
#include "results/writers.h"

void pnAppendJsonString(std::string& out, const std::string& value) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (char c : value) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

namespace {

void appendCount(std::string& out, const char* name, std::size_t count, bool last = false) {
    out += '"';
    out += name;
    out += "\": ";
    out += std::to_string(count);
    if (!last) out += ", ";
}

void appendNetwork(std::string& out, const pnResults& results) {
    std::size_t nodes[3] = {0, 0, 0}, links[5] = {0, 0, 0, 0, 0};
    for (const pnNodeResult& node : results.nodes) ++nodes[static_cast<int>(node.kind)];
    for (const pnLinkResult& link : results.links) ++links[static_cast<int>(link.kind)];
    out += "\"network\": {";
    appendCount(out, "nodes", results.nodes.size());
    appendCount(out, "links", results.links.size());
    for (pnNodeKind kind : {pnNodeKind::Junction, pnNodeKind::Fixed, pnNodeKind::Regulated})
        appendCount(out, pnKindName(kind), nodes[static_cast<int>(kind)]);
    for (pnLinkKind kind :
         {pnLinkKind::Pipe, pnLinkKind::Fitting, pnLinkKind::Connection, pnLinkKind::Pump, pnLinkKind::Valve})
        appendCount(out, pnKindName(kind), links[static_cast<int>(kind)], kind == pnLinkKind::Valve);
    out += "},\n";
}

void appendUnits(std::string& out, const pnUnits& units) {
    out += "\"units\": {\"system\": \"";
    out += units.name;
    out += "\", \"length\": \"";
    out += units.lengthLabel;
    out += "\", \"pressure\": \"";
    out += units.pressureLabel;
    out += "\", \"flow\": \"";
    out += units.flowLabel;
    out += "\", \"velocity\": \"";
    out += units.velocityLabel;
    out += "\", \"demand\": \"drawn off the network positive\", \"supply\": \"fed into the network positive\""
           ", \"flow_direction\": \"positive from from_id to to_id\"},\n";
}

void appendSolver(std::string& out, const pnSystem::Outcome& solver) {
    out += "\"solver\": {\"method\": \"";
    out += solver.byNewton ? "newton" : "plain";
    out += "\", \"iterations\": ";
    appendInteger(out, solver.iterations);
    out += ", \"largest_imbalance_kgs\": ";
    pnAppendJsonNumber(out, solver.largestImbalance);
    out += "},\n";
}

}  // namespace

void pnWriteJson(const pnResults& results, std::FILE* out) {
    pnTextSink sink(out);
    std::string& text = sink.text;
    text += "{";
    appendNetwork(text, results);
    appendUnits(text, *results.units);
    appendSolver(text, results.solver);
    const pnColumns columns(*results.units);
    text += "\"nodes\": [";
    pnJsonRow nodeRow(text, columns.node);
    for (std::size_t k = 0; k < results.nodes.size(); ++k) {
        text += k == 0 ? "\n" : ",\n";
        pnNodeRow(results.nodes[k], nodeRow);
        nodeRow.end();
        sink.spill();
    }
    text += "],\n\"links\": [";
    pnJsonRow linkRow(text, columns.link);
    for (std::size_t i = 0; i < results.links.size(); ++i) {
        text += i == 0 ? "\n" : ",\n";
        pnLinkRow(results, results.links[i], linkRow);
        linkRow.end();
        sink.spill();
    }
    text += "]}\n";
}
