// The results as a GeoJSON FeatureCollection for GIS programs: a Point per
// node and a LineString per link, in the document's own coordinates, with
// the columns of the tables as properties. A node without coordinates, and
// a link with such an end, has a null geometry.

#include "results/json_text.h"
#include "results/table.h"
#include "results/text_sink.h"
#include "results/writers.h"

namespace {

void appendPosition(std::string& out, const pnNodeResult& node) {
    out += '[';
    pnAppendJsonNumber(out, node.x);
    out += ", ";
    pnAppendJsonNumber(out, node.y);
    out += ']';
}

}  // namespace

void pnWriteGeoJson(const pnResults& results, std::FILE* out) {
    pnTextSink sink(out);
    std::string& text = sink.text;
    const pnColumns columns(*results.units);
    text += "{\"type\": \"FeatureCollection\", \"features\": [";
    bool first = true;
    auto startFeature = [&] {
        text += first ? "\n" : ",\n";
        first = false;
        text += "{\"type\": \"Feature\", \"properties\": ";
    };
    pnJsonRow nodeRow(text, columns.node);
    for (const pnNodeResult& node : results.nodes) {
        startFeature();
        pnNodeRow(node, nodeRow);
        text += ", \"element\": \"node\"}, \"geometry\": ";
        if (node.hasCoordinates) {
            text += "{\"type\": \"Point\", \"coordinates\": ";
            appendPosition(text, node);
            text += '}';
        } else {
            text += "null";
        }
        text += '}';
        sink.spill();
    }
    pnJsonRow linkRow(text, columns.link);
    for (const pnLinkResult& link : results.links) {
        startFeature();
        pnLinkRow(results, link, linkRow);
        text += ", \"element\": \"link\"}, \"geometry\": ";
        const pnNodeResult& from = results.node(link.from);
        const pnNodeResult& to = results.node(link.to);
        if (from.hasCoordinates && to.hasCoordinates) {
            text += "{\"type\": \"LineString\", \"coordinates\": [";
            appendPosition(text, from);
            text += ", ";
            appendPosition(text, to);
            text += "]}";
        } else {
            text += "null";
        }
        text += '}';
        sink.spill();
    }
    text += "]}\n";
}
