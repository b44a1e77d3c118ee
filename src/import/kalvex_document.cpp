/*
 * Writes the converted network as XML straight to the stream, nodes first and then lines.
 * Hydraulic values come from the form, while ids and coordinates are looked up in the model
 * through the form's index lists, which run parallel to its nodes and lines. Ids pass through the
 * escaping helper and floating-point values through the number formatter, so neither is written
 * raw.
 */
#include "kalvex_document.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The length of the valid UTF-8 sequence of an XML character at `at`, or 0.
size_t utf8Length(const std::string& text, size_t at) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
    if (length == 0 || at + length > text.size()) return 0;
    // Keeps the payload bits of the lead byte: 0x7f >> 2 is 0x1f for two bytes, 0x0f for three,
    // 0x07 for four.
    unsigned long code = length == 1 ? lead : lead & (0x7f >> length);
    for (size_t k = 1; k < length; ++k) {
        const unsigned char c = static_cast<unsigned char>(text[at + k]);
        if ((c >> 6) != 0x2) return 0;
        code = (code << 6) | (c & 0x3f);
    }
    // Indexed by length, the least code that needs that many bytes; C0 AF decodes to 0x2F, below
    // 0x80, and is refused as overlong.
    static const unsigned long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    bool character = code >= smallest[length] && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff) &&
                     code != 0xfffe && code != 0xffff;
    return character ? length : 0;
}

// Text for an attribute value: markup escaped, valid UTF-8 kept, and any
// other byte read as Latin-1, as models saved by older tools are.
std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const char c = text[at];
        size_t length = utf8Length(text, at);
        // Markup is tested before the length, since these characters are valid one-byte sequences
        // and would otherwise be copied unescaped.
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else if (length > 0) out.append(text, at, length);
        else {
            // Latin-1 codes equal Unicode's, so two bytes suffice: E9 becomes C3 A9.
            const unsigned char byte = static_cast<unsigned char>(c);
            out += static_cast<char>(0xc0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3f));
        }
        at += length > 0 ? length : 1;
    }
    return out;
}

}  // namespace

std::string kalvexNumber(double value) {
    char text[40];
    // Stops at the fewest digits that read back: 0.1 stays 0.1 at 15, while 0.1 + 0.2 needs 17.
    for (int digits = 15; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::atof(text) == value) break;
    }
    return text;
}

// Every child of a section is a node or a line, blank text included: an
// empty section is written as an empty element.
void writeKalvexDocument(const pnEpanetModel& model, const pnKalvexForm& form, std::ostream& out) {
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<network>\n";
    out << (form.nodes.empty() ? "  <nodes/>\n" : "  <nodes>\n");
    for (size_t k = 0; k < form.nodes.size(); ++k) {
        const pnNode& n = form.nodes[k];
        // modelNode counts from 1, modelLink below from 0.
        const pnModelNode& node = model.nodes[form.modelNode[k] - 1];
        out << "    <node id=\"" << xmlEscaped(node.id) << "\"";
        if (node.hasCoordinates) out << " x=\"" << kalvexNumber(node.x) << "\" y=\"" << kalvexNumber(node.y) << "\"";
        // A demand of negative zero compares equal to 0.0 and is replaced, or it would print as
        // -0.
        out << " elevation=\"" << kalvexNumber(n.elevation) << "\" pressure=\"" << kalvexNumber(n.pressure)
            << "\" demand=\"" << kalvexNumber(n.demand == 0.0 ? 0.0 : n.demand) << "\" type=\"" << pnNodeTypeNames[n.type]
            << "\"/>\n";
    }
    if (!form.nodes.empty()) out << "  </nodes>\n";
    out << (form.lines.empty() ? "  <lines/>\n" : "  <lines>\n");
    for (size_t i = 0; i < form.lines.size(); ++i) {
        const pnLine& l = form.lines[i];
        // The ends are 1-based positions in the node list above, not ids, so the nodes must keep
        // the form's order.
        out << "    <line id=\"" << xmlEscaped(model.links[form.modelLink[i]].id) << "\" diameter=\""
            << kalvexNumber(l.diameter) << "\" length=\"" << kalvexNumber(l.length) << "\" roughness=\""
            << kalvexNumber(l.roughness) << "\" from=\"" << l.from << "\" to=\"" << l.to << "\" type=\""
            << pnLineTypeNames[l.type] << "\"";
        if (l.type == PumpForward) out << " exponent=\"" << kalvexNumber(l.exponent) << "\"";
        out << "/>\n";
    }
    if (!form.lines.empty()) out << "  </lines>\n";
    out << "</network>\n";
}
