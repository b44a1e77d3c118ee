// The results as a GeoJSON FeatureCollection for GIS programs: a Point per
// node and a LineString per link, in the document's own coordinates, with
// the columns of the tables as properties. A node without coordinates, and
// a link with such an end, has a null geometry.

#include "results/json_text.h"
#include "results/table.h"
#include "results/writers.h"

namespace {

void putPosition(pnTextSink& out, const pnNodeResult& node) {
    out.put('[');
    pnPutJsonNumber(out, node.x);
    out.put(", ");
    pnPutJsonNumber(out, node.y);
    out.put(']');
}

}  // namespace

void pnWriteGeoJson(const pnResults& results, std::FILE* stream) {
    pnTextSink out(stream);
    const pnColumns columns(*results.units);
    out.put("{\"type\": \"FeatureCollection\", \"features\": [");
    bool first = true;
    auto startFeature = [&] {
        if (!first) out.put(',');
        out.put('\n');
        first = false;
        out.put("{\"type\": \"Feature\", \"properties\": ");
    };
    pnJsonRow nodeRow(out, columns.node);
    for (const pnNodeResult& node : results.nodes) {
        startFeature();
        pnNodeRow(node, nodeRow);
        out.put(", \"element\": \"node\"}, \"geometry\": ");
        if (node.hasCoordinates) {
            out.put("{\"type\": \"Point\", \"coordinates\": ");
            putPosition(out, node);
            out.put('}');
        } else {
            out.put("null");
        }
        out.put('}');
        out.spill();
    }
    pnJsonRow linkRow(out, columns.link);
    for (const pnLinkResult& link : results.links) {
        startFeature();
        pnLinkRow(results, link, linkRow);
        out.put(", \"element\": \"link\"}, \"geometry\": ");
        const pnNodeResult& from = results.node(link.from);
        const pnNodeResult& to = results.node(link.to);
        if (from.hasCoordinates && to.hasCoordinates) {
            out.put("{\"type\": \"LineString\", \"coordinates\": [");
            putPosition(out, from);
            out.put(", ");
            putPosition(out, to);
            out.put("]}");
        } else {
            out.put("null");
        }
        out.put('}');
        out.spill();
    }
    out.put("]}\n");
}
