// Writes network documents for benchmarks to standard output.
//
//   kalvex-generate city NODES [SEED]   a city of looped districts on a tree
//       of mains, with reservoirs, pumped sources and valve zones
//   kalvex-generate chain MODEL.xml COPIES   COPIES copies of a network
//       document, each joined to the next by a pipe

#include <libxml/parser.h>

#include <algorithm>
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

// Districts of 10 x 10 junctions, each a small looped street grid numbered
// along its rows, as real models number their zones; districts hang off a
// tree of mains, with a cross main to the previous district now and then.
int city(long count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int side = 10, size = side * side;
    std::vector<Node> nodes;
    std::vector<Link> links;
    auto pipe = [&](int a, int b, double diameter) {
        links.push_back({diameter, 50.0 + 250.0 * unit(random), 1e-4 + 9e-4 * unit(random), 2.0, a, b, "Line"});
    };
    const double streets[] = {0.1, 0.15, 0.2};
    const long districts = (count + size - 1) / size;
    for (long d = 0; d < districts; ++d) {
        const int first = static_cast<int>(nodes.size()) + 1;
        const int here = static_cast<int>(std::min<long>(size, count - d * size));
        double height = 10.0 + 20.0 * unit(random);
        for (int k = 0; k < here; ++k)
            nodes.push_back({height + 3.0 * unit(random), 0.0, -(0.01 + 0.09 * unit(random)), "UnknownPressure"});
        for (int k = 0; k < here; ++k) {
            int r = k / side, c = k % side;
            if (c > 0) pipe(first + k - 1, first + k, streets[random() % 3]);
            if (r > 0 && (c == 0 || c == side - 1 || unit(random) < 0.1))
                pipe(first + k - side, first + k, streets[random() % 3]);
        }
        if (d > 0) {
            long parent = (d - 1) / 3;
            pipe(static_cast<int>(parent * size + 1 + random() % size), first, 0.3 + 0.1 * (random() % 3));
            if (d > 1 && unit(random) < 0.3)
                pipe(first - 1 - static_cast<int>(random() % 10), first + here - 1, 0.2);
        }
    }
    // Sources: one for about every 5,000 junctions, every third one pumped
    // from a low reservoir.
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
    // Valve zones: a district's first junction held by a PRV from the main.
    for (long d = 7; d < districts; d += 50) {
        int at = static_cast<int>(d * size + 1);
        nodes[at - 1].type = "RegulatePressure";
        nodes[at - 1].pressure = 250000.0;
        links.push_back({0.2, 0.0, 0.0, 2.0, static_cast<int>(((d - 1) / 3) * size + 2), at, "PRVEnd"});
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
    if (mode == "city" && (argc == 3 || argc == 4)) return city(std::atol(argv[2]), argc == 4 ? std::atoi(argv[3]) : 1);
    if (mode == "chain" && argc == 4) return chain(argv[2], std::atoi(argv[3]));
    std::fprintf(stderr, "usage: %s city NODES [SEED] | chain MODEL.xml COPIES\n", argv[0]);
    return 2;
}
