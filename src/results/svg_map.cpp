// The network as an SVG picture: links drawn from the node coordinates and
// coloured by velocity, nodes as dots coloured by pressure head, fixed
// nodes as squares, the lowest-pressure junction ringed and named, and a
// legend with the units and the colour bands. Line widths and dot sizes
// shrink with the network's size so that 10 nodes and 15,000 both read.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "text_sink.h"
#include "results/writers.h"

namespace {

// Pixels on the 1200 by 900 canvas: the map spans x 20 to 900 and y 50 to 880, which leaves a gap
// of 20 before the legend.
constexpr double mapLeft = 20, mapTop = 50, mapWidth = 880, mapHeight = 830;
constexpr double legendLeft = 920;

// Colour bands: colours[b] for values below edges[b], the last colour for
// the rest; a NaN falls in the last band.
struct Bands {
    // The edges must ascend, and there must be one more colour than edges: six edges make seven
    // bands.
    const char* title;
    const char* unit;
    std::vector<double> edges;
    std::vector<const char*> colours;

    // A value equal to an edge belongs to the band above it: with edges 0.1, 0.3, 0.6, the value
    // 0.3 gives band 2. The negated comparison is what carries a NaN to the end, as it is false
    // for every edge.
    int of(double value) const {
        int band = 0;
        while (band < static_cast<int>(edges.size()) && !(value < edges[band])) ++band;
        return band;
    }
};

// Slow links pale blue, fast ones red.
const std::vector<const char*> velocityColours = {"#c6dbef", "#6baed6", "#2171b5", "#238b45",
                                                   "#fd8d3c", "#e6550d", "#a50f15"};
// Low pressure purple, high pressure green.
const std::vector<const char*> pressureColours = {"#40004b", "#762a83", "#9970ab", "#c2a5cf",
                                                   "#a6dba0", "#1b7837", "#00441b"};
const char* const pumpColour = "#000000";
const char* const valveColour = "#ff00ff";
const char* const otherLinkColour = "#999999";  // connections and bores without velocity

// Edges are in the chosen units, like the velocities compared with them, so each system has round
// figures of its own rather than converted ones.
Bands velocityBands(const pnUnits& units) {
    if (std::strcmp(units.name, "us") == 0)
        return {"Velocity", units.velocityLabel, {0.3, 1, 2, 3, 5, 7}, velocityColours};
    return {"Velocity", units.velocityLabel, {0.1, 0.3, 0.6, 1, 1.5, 2}, velocityColours};
}

// The first edge is 0 in both systems, so the first colour marks negative pressure heads.
Bands pressureBands(const pnUnits& units) {
    if (std::strcmp(units.name, "us") == 0)
        return {"Pressure head", units.lengthLabel, {0, 30, 60, 100, 160, 260}, pressureColours};
    return {"Pressure head", units.lengthLabel, {0, 10, 20, 30, 50, 80}, pressureColours};
}

// One decimal is kept, so 12.34 is written 12.3. Unlike printf, to_chars ignores the locale, so
// the decimal mark is a point, as SVG requires. It adds no terminating null, hence the length
// taken from the returned pointer.
void putPixel(pnTextSink& out, double value) {
    char text[32];
    std::to_chars_result result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
    out.put(text, result.ptr - text);
}

// Going character by character keeps the & of an inserted entity from being escaped again. IDs and
// the document name come through here by way of text().
void putEscaped(pnTextSink& out, const std::string& text) {
    for (char c : text) {
        switch (c) {
        case '&':
            out.put("&amp;");
            break;
        case '<':
            out.put("&lt;");
            break;
        case '>':
            out.put("&gt;");
            break;
        case '"':
            out.put("&quot;");
            break;
        default:
            out.put(c);
        }
    }
}

// An attribute name="value" with a pixel value, preceded by a blank.
void attribute(pnTextSink& out, const char* name, double value) {
    out.put(' ');
    out.putWord(name);
    out.put("=\"");
    putPixel(out, value);
    out.put('"');
}

// The content is escaped, but extra goes inside the tag as given: it must be finished attributes
// with a leading blank.
void text(pnTextSink& out, double x, double y, const std::string& content, const char* extra = "") {
    out.put("<text");
    attribute(out, "x", x);
    attribute(out, "y", y);
    out.putWord(extra);
    out.put('>');
    putEscaped(out, content);
    out.put("</text>\n");
}

std::string shortNumber(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

// Where each node is drawn: the document coordinates' bounding box fitted
// into the map area, north up. A node without coordinates is drawn where a
// neighbour with coordinates is (a joint the document inserted beside it);
// one without such a neighbour is not drawn.
class Layout {
public:
    // The sizes of y_ and placed_ are read from x_, which works because x_ is declared first.
    // Positions hold document coordinates until the last loop turns them into pixels.
    explicit Layout(const pnResults& results) : x_(results.nodes.size()), y_(x_.size()), placed_(x_.size()) {
        for (const pnNodeResult& node : results.nodes) {
            if (!node.hasCoordinates) continue;
            place(node.number, node.x, node.y);
        }
        for (const pnLinkResult& link : results.links) {
            for (int end : {link.from, link.to}) {
                const int other = end == link.from ? link.to : link.from;
                // Tests the neighbour's own coordinates rather than whether it is placed, so a
                // borrowed position is not passed on along a chain of nodes. The first suitable
                // link in order decides.
                if (!placed(end) && results.node(other).hasCoordinates)
                    place(end, results.node(other).x, results.node(other).y);
            }
        }
        // The first placed node starts the box; starting from 0 would stretch it to the origin for
        // coordinates far away from there.
        bool first = true;
        double minX = 0, maxX = 0, minY = 0, maxY = 0;
        for (std::size_t k = 0; k < x_.size(); ++k) {
            if (!placed_[k]) continue;
            if (first) {
                minX = maxX = x_[k];
                minY = maxY = y_[k];
                first = false;
            }
            minX = std::min(minX, x_[k]);
            maxX = std::max(maxX, x_[k]);
            minY = std::min(minY, y_[k]);
            maxY = std::max(maxY, y_[k]);
        }
        // One scale serves both axes, so shapes are not distorted: a box of 1000 by 500 gets
        // min(0.88, 1.66) = 0.88. If one span is zero the other decides, which avoids a division
        // by zero.
        const double spanX = maxX - minX, spanY = maxY - minY;
        double scale = 1;
        if (spanX > 0 && spanY > 0)
            scale = std::min(mapWidth / spanX, mapHeight / spanY);
        else if (spanX > 0)
            scale = mapWidth / spanX;
        else if (spanY > 0)
            scale = mapHeight / spanY;
        if (!std::isfinite(scale) || !(scale > 0)) scale = 1;  // spans beyond the doubles' range
        // Centres the drawing in the map area. The 1000 by 500 box becomes 880 by 440 pixels and
        // starts at y = 50 + (830 - 440) / 2 = 245; a single node lands at (460, 465).
        const double offsetX = mapLeft + (mapWidth - spanX * scale) / 2;
        const double offsetY = mapTop + (mapHeight - spanY * scale) / 2;
        // Unplaced nodes are transformed too, but their numbers mean nothing, so callers must ask
        // placed() before using x() or y().
        for (std::size_t k = 0; k < x_.size(); ++k) {
            x_[k] = offsetX + (x_[k] - minX) * scale;
            // Measured down from the largest y, because SVG's y axis points down.
            y_[k] = offsetY + (maxY - y_[k]) * scale;
        }
    }
    // Node numbers start at 1 here and in x() and y().
    bool placed(int node) const { return placed_[node - 1]; }
    bool placed(const pnLinkResult& link) const { return placed(link.from) && placed(link.to); }
    double x(int node) const { return x_[node - 1]; }
    double y(int node) const { return y_[node - 1]; }

private:
    void place(int node, double x, double y) {
        x_[node - 1] = x;
        y_[node - 1] = y;
        placed_[node - 1] = true;
    }
    std::vector<double> x_, y_;
    std::vector<bool> placed_;
};

// The kind is tested before the velocity, so a pump or valve keeps its own colour. The magnitude
// picks the band, which makes the colour independent of the direction of flow.
const char* linkColour(const pnLinkResult& link, const Bands& bands) {
    if (link.kind == pnLinkKind::Pump) return pumpColour;
    if (link.kind == pnLinkKind::Valve) return valveColour;
    if (!link.hasVelocity() || !std::isfinite(link.velocity)) return otherLinkColour;
    return bands.colours[bands.of(std::fabs(link.velocity))];
}

// Band labels: "< 0.1", "0.1 – 0.3", ..., "≥ 2".
std::string bandLabel(const Bands& bands, int band) {
    // The index of the last band equals the number of edges, since there is one more band than
    // edges.
    const int last = static_cast<int>(bands.edges.size());
    if (band == 0) return "< " + shortNumber(bands.edges[0]);
    // The sign must reach the file as UTF-8, the encoding the XML header declares.
    if (band == last) return "\u2265 " + shortNumber(bands.edges[last - 1]);
    return shortNumber(bands.edges[band - 1]) + " \u2013 " + shortNumber(bands.edges[band]);
}

// Draws a heading and one row of 20 pixels per band, with dots for nodes or bars for links, and
// returns the y where the next block starts. Seven bands take 8 + 140 + 16 = 164 pixels, so a
// block at 60 is followed by one at 224.
double legendBands(pnTextSink& out, const Bands& bands, double top, bool dots) {
    text(out, legendLeft, top, std::string(bands.title) + " (" + bands.unit + ")", " font-weight=\"bold\"");
    double y = top + 8;
    for (int band = 0; band <= static_cast<int>(bands.edges.size()); ++band) {
        if (dots) {
            out.put("<circle");
            attribute(out, "cx", legendLeft + 12);
            attribute(out, "cy", y + 7);
            out.put(" r=\"6\" fill=\"");
        } else {
            out.put("<rect");
            attribute(out, "x", legendLeft);
            attribute(out, "y", y + 5);
            out.put(" width=\"24\" height=\"5\" fill=\"");
        }
        out.putWord(bands.colours[band]);
        out.put("\"/>\n");
        text(out, legendLeft + 34, y + 12, bandLabel(bands, band));
        y += 20;
    }
    return y + 16;
}

}  // namespace

// SVG paints later elements over earlier ones, so the order of output is the stacking order:
// links, nodes, the ring with its label, then the legend.
void pnWriteSvgMap(const pnResults& results, std::FILE* stream) {
    pnTextSink out(stream);
    const Layout layout(results);
    const Bands velocity = velocityBands(*results.units);
    const Bands pressure = pressureBands(*results.units);

    // Sizes depend on what is drawn, not on the whole network, so unplaced nodes do not thin the
    // lines.
    std::size_t drawnLinks = 0, drawnNodes = 0;
    for (const pnLinkResult& link : results.links)
        if (layout.placed(link)) ++drawnLinks;
    for (const pnNodeResult& node : results.nodes)
        if (layout.placed(node.number)) ++drawnNodes;
    // Falls with the square root of the count, within limits: 100 links give 3.0 pixels, 900 give
    // 1.0, and 15,000 would give 0.24 but are held at 0.7. Counting at least 1 avoids dividing by
    // zero.
    const double width = std::clamp(30.0 / std::sqrt(std::max<double>(drawnLinks, 1)), 0.7, 3.0);
    // By the same rule 25 nodes give a radius of 5, and 625 give 1.
    const double radius = std::clamp(25.0 / std::sqrt(std::max<double>(drawnNodes, 1)), 0.7, 5.0);

    out.put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1200\" height=\"900\" viewBox=\"0 0 1200 900\""
            " font-family=\"sans-serif\" font-size=\"13\">\n"
            "<rect width=\"1200\" height=\"900\" fill=\"white\"/>\n");
    std::string title = results.documentName.empty() ? std::string("Network") : results.documentName;
    title += ": " + std::to_string(results.nodes.size()) + " nodes, " + std::to_string(results.links.size()) +
             " links; " + (results.solver.byNewton ? "damped Newton, " : "plain iteration, ") +
             std::to_string(results.solver.iterations) + " iterations";
    text(out, mapLeft, 30, title, " font-size=\"16\"");

    // Links by velocity band, fastest on top; pumps and valves above all.
    std::vector<std::vector<int>> linksByLayer(velocity.colours.size() + 2);
    for (const pnLinkResult& link : results.links) {
        if (!layout.placed(link)) continue;
        // Layer 0 holds the links in the neutral colour, layers 1 to 7 the velocity bands and
        // layer 8 the pumps and valves. The tests must agree with linkColour, or a link would be
        // stacked apart from others of its colour.
        std::size_t layer = 0;
        if (link.kind == pnLinkKind::Pump || link.kind == pnLinkKind::Valve)
            layer = linksByLayer.size() - 1;
        else if (link.hasVelocity() && std::isfinite(link.velocity))
            layer = 1 + velocity.of(std::fabs(link.velocity));
        linksByLayer[layer].push_back(link.number);
    }
    out.put("<g stroke-linecap=\"round\"");
    attribute(out, "stroke-width", width);
    out.put(">\n");
    for (std::size_t layer = 0; layer < linksByLayer.size(); ++layer) {
        const bool special = layer + 1 == linksByLayer.size();
        for (int number : linksByLayer[layer]) {
            const pnLinkResult& link = results.links[number - 1];
            out.put("<line");
            attribute(out, "x1", layout.x(link.from));
            attribute(out, "y1", layout.y(link.from));
            attribute(out, "x2", layout.x(link.to));
            attribute(out, "y2", layout.y(link.to));
            out.put(" stroke=\"");
            out.putWord(linkColour(link, velocity));
            out.put('"');
            // Overrides the width set on the group: at a width of 1 pumps and valves are drawn 3
            // wide.
            if (special) attribute(out, "stroke-width", 2 * width + 1);
            out.put("/>\n");
            out.spill();
        }
    }
    out.put("</g>\n");

    // Nodes by pressure band, lowest on top; fixed nodes as squares.
    std::vector<std::vector<int>> nodesByBand(pressure.colours.size());
    for (const pnNodeResult& node : results.nodes)
        if (layout.placed(node.number)) nodesByBand[pressure.of(node.pressureHead)].push_back(node.number);
    out.put("<g>\n");
    // The index is unsigned, so it is tested before being decremented; the loop body still runs
    // for band 0 and then stops. A NaN head sits in the last band and is therefore painted first.
    for (std::size_t band = nodesByBand.size(); band-- > 0;) {
        for (int number : nodesByBand[band]) {
            const pnNodeResult& node = results.node(number);
            const double x = layout.x(number), y = layout.y(number);
            if (node.kind == pnNodeKind::Fixed) {
                out.put("<rect");
                // Half the side of 3 radii, which centres the square on the node.
                attribute(out, "x", x - 1.5 * radius);
                attribute(out, "y", y - 1.5 * radius);
                attribute(out, "width", 3 * radius);
                attribute(out, "height", 3 * radius);
                // Its pressure is the one it is held at: not a result to colour.
                out.put(" fill=\"white\" stroke=\"black\"/>\n");
            } else {
                out.put("<circle");
                attribute(out, "cx", x);
                attribute(out, "cy", y);
                attribute(out, "r", radius);
                out.put(" fill=\"");
                out.putWord(pressure.colours[band]);
                out.put("\"/>\n");
            }
            out.spill();
        }
    }
    out.put("</g>\n");

    const pnUnits& units = *results.units;
    std::string lowestText;
    // Number 0 means there are no nodes; lowestText then stays empty and the legend omits its last
    // line.
    if (results.lowestNode != 0) {
        const pnNodeResult& lowest = results.node(results.lowestNode);
        char figure[64];
        std::snprintf(figure, sizeof figure, "%.2f %s", lowest.pressureHead, units.lengthLabel);
        lowestText = std::string(figure) + " at " + pnKindName(lowest.kind) + " " + lowest.id;
        // A lowest node without a position gets no ring, but the legend still names it.
        if (layout.placed(lowest.number)) {
            const double x = layout.x(lowest.number), y = layout.y(lowest.number);
            out.put("<circle");
            attribute(out, "cx", x);
            attribute(out, "cy", y);
            // The ring keeps a radius of at least 10 so that it shows up in a large network: a dot
            // of 0.7 gets 10, a dot of 5 gets 15.
            attribute(out, "r", std::max(10.0, 3 * radius));
            out.put(" fill=\"none\" stroke=\"red\" stroke-width=\"2.5\"/>\n");
            // With paint-order the white stroke lies behind the red letters, which keeps the label
            // readable across links and dots.
            text(out, x + std::max(10.0, 3 * radius) + 4, y - 4, "lowest pressure " + lowestText,
                 " fill=\"red\" font-weight=\"bold\" stroke=\"white\" stroke-width=\"3\" paint-order=\"stroke\"");
        }
    }

    // Each block returns the start of the next: velocity at 60, pressure at 224, the remaining
    // entries from 388 down.
    double y = legendBands(out, velocity, mapTop + 10, false);
    y = legendBands(out, pressure, y, true);
    // The "connection" colour also covers pipes and fittings whose velocity is not finite, as
    // linkColour gives them the same one.
    const struct {
        const char* colour;
        const char* label;
    } specials[] = {{pumpColour, "pump"}, {valveColour, "valve"}, {otherLinkColour, "connection"}};
    for (const auto& special : specials) {
        out.put("<rect");
        attribute(out, "x", legendLeft);
        attribute(out, "y", y + 3);
        out.put(" width=\"24\" height=\"7\" fill=\"");
        out.putWord(special.colour);
        out.put("\"/>\n");
        text(out, legendLeft + 34, y + 12, special.label);
        y += 20;
    }
    // Repeats the white fill and black outline of the fixed nodes on the map; a change to either
    // belongs in both.
    out.put("<rect");
    attribute(out, "x", legendLeft + 6);
    attribute(out, "y", y + 1);
    out.put(" width=\"12\" height=\"12\" fill=\"white\" stroke=\"black\"/>\n");
    text(out, legendLeft + 34, y + 12, "fixed-pressure node");
    y += 20;
    out.put("<circle");
    attribute(out, "cx", legendLeft + 12);
    attribute(out, "cy", y + 7);
    out.put(" r=\"7\" fill=\"none\" stroke=\"red\" stroke-width=\"2.5\"/>\n");
    text(out, legendLeft + 34, y + 12, "lowest pressure");
    // Placed 18 pixels below the ring's caption, in smaller type because an ID can be long.
    if (!lowestText.empty()) text(out, legendLeft + 34, y + 30, lowestText, " font-size=\"11\"");
    out.put("</svg>\n");
}
