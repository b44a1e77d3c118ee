// Writes network documents for benchmarks to standard output.
//
//   kalvex-generate grid NODES [SEED]   a city-like grid: looped streets,
//       a main every eighth row and column, reservoirs, pumped sources and
//       pressure-reducing valve zones, nodes numbered along the rows
//   kalvex-generate chain MODEL.xml COPIES   COPIES copies of a network
//       document, each joined to the next by a pipe

#include <libxml/parser.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

struct Node {
    double elevation, pressure, demand;
    const char* type;
};
struct Link {
    double diameter, length, roughness, exponent;
    int from, to;
    const char* type;
};

void write(const std::vector<Node>& nodes, const std::vector<Link>& links) {
    std::printf("<?xml version=\"1.0\"?>\n<network>\n  <nodes>\n");
    for (const Node& n : nodes)
        std::printf("    <node elevation=\"%.17g\" pressure=\"%.17g\" demand=\"%.17g\" type=\"%s\"/>\n", n.elevation,
                    n.pressure, n.demand, n.type);
    std::printf("  </nodes>\n  <lines>\n");
    for (const Link& l : links) {
        std::printf("    <line diameter=\"%.17g\" length=\"%.17g\" roughness=\"%.17g\" from=\"%d\" to=\"%d\" type=\"%s\"",
                    l.diameter, l.length, l.roughness, l.from, l.to, l.type);
        if (l.exponent != 2.0) std::printf(" exponent=\"%.17g\"", l.exponent);
        std::printf("/>\n");
    }
    std::printf("  </lines>\n</network>\n");
}

int grid(long count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int width = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
    const int rows = static_cast<int>((count + width - 1) / width);
    auto id = [&](int r, int c) { return r * width + c + 1; };
    std::vector<Node> nodes;
    std::vector<Link> links;
    for (long k = 0; k < count; ++k) {
        int r = static_cast<int>(k / width), c = static_cast<int>(k % width);
        double elevation = 15.0 + 10.0 * std::sin(r * 0.05) * std::cos(c * 0.04) + 2.0 * unit(random);
        nodes.push_back({elevation, 0.0, -(0.01 + 0.09 * unit(random)), "UnknownPressure"});
    }
    auto pipe = [&](int a, int b, bool main) {
        const double sizes[] = {0.1, 0.15, 0.2};
        double diameter = main ? 0.4 + 0.1 * (random() % 3) : sizes[random() % 3];
        links.push_back({diameter, 50.0 + 250.0 * unit(random), 1e-4 + 9e-4 * unit(random), 2.0, a, b, "Line"});
    };
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < width && id(r, c) <= count; ++c) {
            if (c > 0) pipe(id(r, c - 1), id(r, c), r % 8 == 0);
            if (r > 0 && (c == 0 || c % 8 == 0 || unit(random) < 0.35)) pipe(id(r - 1, c), id(r, c), c % 8 == 0);
        }
    // Sources: one for about every 5,000 nodes, every third one pumped from
    // a low reservoir into the grid.
    long sources = std::max(2L, count / 5000);
    for (long s = 0; s < sources; ++s) {
        int at = 1 + static_cast<int>(random() % count);
        if (s % 3 == 2) {
            nodes.push_back({0.0, 0.0, 0.0, "ConstantPressure"});
            links.push_back({600000.0, 300.0, 0.0, 1.8, static_cast<int>(nodes.size()), at, "PumpForward"});
        } else {
            nodes.push_back({70.0 + 10.0 * unit(random), 0.0, 0.0, "ConstantPressure"});
            links.push_back({0.6, 200.0, 1e-4, 2.0, static_cast<int>(nodes.size()), at, "Line"});
        }
    }
    // Valve zones: a regulated node fed from its neighbour through a PRV.
    for (long v = 0; v < count / 20000; ++v) {
        int at = 2 + static_cast<int>(random() % (count - 1));
        nodes[at - 1].type = "RegulatePressure";
        nodes[at - 1].pressure = 250000.0;
        links.push_back({0.2, 0.0, 0.0, 2.0, at - 1, at, "PRVEnd"});
    }
    write(nodes, links);
    return 0;
}

double number(xmlNode* element, const char* name, double fallback) {
    xmlChar* value = xmlGetProp(element, reinterpret_cast<const xmlChar*>(name));
    double result = value ? std::atof(reinterpret_cast<const char*>(value)) : fallback;
    xmlFree(value);
    return result;
}

std::string text(xmlNode* element, const char* name, const char* fallback) {
    xmlChar* value = xmlGetProp(element, reinterpret_cast<const xmlChar*>(name));
    std::string result = value ? reinterpret_cast<const char*>(value) : fallback;
    xmlFree(value);
    return result;
}

int chain(const char* model, int copies) {
    xmlDoc* doc = xmlReadFile(model, nullptr, XML_PARSE_NOBLANKS | XML_PARSE_HUGE);
    if (!doc) return 1;
    std::vector<Node> base;
    std::vector<Link> baseLinks;
    std::vector<std::string> types;  // keeps the type strings alive
    types.reserve(1 << 20);
    for (xmlNode* section = xmlDocGetRootElement(doc)->children; section; section = section->next) {
        std::string name = reinterpret_cast<const char*>(section->name);
        for (xmlNode* e = section->children; e; e = e->next) {
            if (e->type != XML_ELEMENT_NODE) continue;
            types.push_back(text(e, "type", name == "nodes" ? "UnknownPressure" : "Line"));
            if (name == "nodes")
                base.push_back({number(e, "elevation", 0), number(e, "pressure", 0), number(e, "demand", 0),
                                types.back().c_str()});
            else if (name == "lines")
                baseLinks.push_back({number(e, "diameter", 0), number(e, "length", 0), number(e, "roughness", 0),
                                     number(e, "exponent", 2.0), static_cast<int>(number(e, "from", 0)),
                                     static_cast<int>(number(e, "to", 0)), types.back().c_str()});
        }
    }
    xmlFreeDoc(doc);
    const int n = static_cast<int>(base.size());
    std::vector<Node> nodes;
    std::vector<Link> links;
    for (int copy = 0; copy < copies; ++copy) {
        nodes.insert(nodes.end(), base.begin(), base.end());
        for (Link l : baseLinks) {
            l.from += copy * n;
            l.to += copy * n;
            links.push_back(l);
        }
        // Join the copies through their first unknown-pressure nodes.
        if (copy > 0)
            for (int k = 0; k < n; ++k)
                if (std::string(base[k].type) == "UnknownPressure") {
                    links.push_back({0.3, 500.0, 1e-4, 2.0, (copy - 1) * n + k + 1, copy * n + k + 1, "Line"});
                    break;
                }
    }
    write(nodes, links);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "grid" && (argc == 3 || argc == 4)) return grid(std::atol(argv[2]), argc == 4 ? std::atoi(argv[3]) : 1);
    if (mode == "chain" && argc == 4) return chain(argv[2], std::atoi(argv[3]));
    std::fprintf(stderr, "usage: %s grid NODES [SEED] | chain MODEL.xml COPIES\n", argv[0]);
    return 2;
}
