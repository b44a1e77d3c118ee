// The results as one JSON document: the network's counts, the units, how
// the solver balanced it, and every node and link with the columns of the
// tables.

#include "results/json_text.h"
#include "results/table.h"
#include "results/writers.h"

// Bytes of 0x80 and above pass through unchanged, so UTF-8 text stays UTF-8. The unsigned copy
// matters: where plain char is signed, such a byte would be negative and would pass for a control
// character.
void pnPutJsonString(pnTextSink& out, const std::string& value) {
    static const char hex[] = "0123456789abcdef";
    out.put('"');
    for (char c : value) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.put('\\');
            out.put(c);
        } else if (byte < 0x20) {
            out.put("\\u00");
            out.put(hex[byte >> 4]);
            out.put(hex[byte & 15]);
        } else {
            out.put(c);
        }
    }
    out.put('"');
}

namespace {

// Writes one name and count of an object already opened. The caller sets last on the final one,
// since JSON allows no comma before the closing brace.
void putCount(pnTextSink& out, const char* name, std::size_t count, bool last = false) {
    out.put('"');
    out.putWord(name);
    out.put("\": ");
    out.put(std::to_string(count));
    if (!last) out.put(", ");
}

void putNetwork(pnTextSink& out, const pnResults& results) {
    // Indexed by the enum values, so the sizes must grow with pnNodeKind and pnLinkKind.
    std::size_t nodes[3] = {0, 0, 0}, links[5] = {0, 0, 0, 0, 0};
    for (const pnNodeResult& node : results.nodes) ++nodes[static_cast<int>(node.kind)];
    for (const pnLinkResult& link : results.links) ++links[static_cast<int>(link.kind)];
    out.put("\"network\": {");
    putCount(out, "nodes", results.nodes.size());
    putCount(out, "links", results.links.size());
    for (pnNodeKind kind : {pnNodeKind::Junction, pnNodeKind::Fixed, pnNodeKind::Regulated})
        putCount(out, pnKindName(kind), nodes[static_cast<int>(kind)]);
    // Valve closes the object: its call alone sets last. A kind added after it must take over that
    // test.
    for (pnLinkKind kind :
         {pnLinkKind::Pipe, pnLinkKind::Fitting, pnLinkKind::Connection, pnLinkKind::Pump, pnLinkKind::Valve})
        putCount(out, pnKindName(kind), links[static_cast<int>(kind)], kind == pnLinkKind::Valve);
    out.put("},\n");
}

void putUnits(pnTextSink& out, const pnUnits& units) {
    out.put("\"units\": {\"system\": \"");
    out.putWord(units.name);
    out.put("\", \"length\": \"");
    out.putWord(units.lengthLabel);
    out.put("\", \"pressure\": \"");
    out.putWord(units.pressureLabel);
    out.put("\", \"flow\": \"");
    out.putWord(units.flowLabel);
    out.put("\", \"velocity\": \"");
    out.putWord(units.velocityLabel);
    // The closing entries state the sign conventions that pnCollectResults applies, so the two
    // must change together.
    out.put("\", \"demand\": \"drawn off the network positive\", \"supply\": \"fed into the network positive\""
            ", \"flow_direction\": \"positive from from_id to to_id\"},\n");
}

void putSolver(pnTextSink& out, const pnSystem::Outcome& solver) {
    out.put("\"solver\": {\"method\": \"");
    out.putWord(solver.byNewton ? "newton" : "plain");
    out.put("\", \"iterations\": ");
    out.putInteger(solver.iterations);
    // The imbalance stays in kg/s whichever units were chosen, hence the unit in its name.
    out.put(", \"largest_imbalance_kgs\": ");
    pnPutJsonNumber(out, solver.largestImbalance);
    out.put("},\n");
}

}  // namespace

void pnWriteJson(const pnResults& results, std::FILE* stream) {
    pnTextSink out(stream);
    // The three parts that follow all end with a comma, so another member has to come after them;
    // the nodes array does.
    out.put('{');
    putNetwork(out, results);
    putUnits(out, *results.units);
    putSolver(out, results.solver);
    const pnColumns columns(*results.units);
    out.put("\"nodes\": [");
    pnJsonRow nodeRow(out, columns.node);
    for (std::size_t k = 0; k < results.nodes.size(); ++k) {
        // The comma goes before every row but the first, which leaves an empty array valid when
        // there are no nodes.
        if (k > 0) out.put(',');
        out.put('\n');
        pnNodeRow(results.nodes[k], nodeRow);
        // The loop adds the closing brace itself, after pnNodeRow has put the columns through
        // nodeRow.
        out.put('}');
        out.spill();
    }
    out.put("],\n\"links\": [");
    pnJsonRow linkRow(out, columns.link);
    for (std::size_t i = 0; i < results.links.size(); ++i) {
        if (i > 0) out.put(',');
        out.put('\n');
        pnLinkRow(results, results.links[i], linkRow);
        out.put('}');
        out.spill();
    }
    out.put("]}\n");
}
