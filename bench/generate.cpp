// Writes network documents for benchmarks to standard output.
//
//   kalvex-generate city NODES [SEED]   a city of looped districts on trees
//       of mains, with reservoirs, pumped sources and valve zones, sized so
//       that every pressure is positive
//   kalvex-generate chain MODEL.xml COPIES   COPIES copies of a network
//       document, each joined to the next by a pipe

#include <libxml/parser.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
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

// The most nodes a document may get: node numbers stay far inside int.
const long largest = 100000000;

// Water at the solver's density less the air it displaces: Pa per metre of head.
const double pascalPerMetre = 9797.17;
// The head every source is built to give, above the highest street (33 m).
const double supplyHead = 78.0;

// The smallest of the usual sizes of main that carries `flow` (kg/s, about
// L/s) at 1 m/s or less.
double mainDiameter(double flow) {
    for (double d : {0.2, 0.25, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 1.0, 1.2, 1.4, 1.6})
        if (flow / 1000.0 <= 0.25 * M_PI * d * d) return d;
    return 1.8;
}

// Districts of 10 x 10 junctions, each a small looped street grid numbered
// along its rows, as real models number their zones, and fed at its middle.
// Every 5,000 or so junctions form a supply zone: its districts hang off a
// tree of mains from one source, a reservoir on a hill or a pump from a low
// reservoir, with a cross main to the previous district now and then. Mains,
// sources and pumps are sized for the demand they carry, so that every
// pressure stays positive; a zone's last district is held by a PRV.
int city(long count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int side = 10, size = side * side;
    std::vector<Node> nodes;
    std::vector<Link> links;
    auto pipe = [&](int a, int b, double diameter, double shortest, double longest) {
        links.push_back({diameter, shortest + (longest - shortest) * unit(random), 1e-4 + 9e-4 * unit(random), 2.0, a,
                         b, "Line"});
    };
    const double streets[] = {0.1, 0.15, 0.2};
    const long districts = (count + size - 1) / size;
    std::vector<int> inlet(districts);
    std::vector<double> fed(districts);  // kg/s drawn by the district and those hanging off it
    for (long d = 0; d < districts; ++d) {
        const int first = static_cast<int>(nodes.size()) + 1;
        const int here = static_cast<int>(std::min<long>(size, count - d * size));
        double height = 10.0 + 20.0 * unit(random);
        for (int k = 0; k < here; ++k) {
            nodes.push_back({height + 3.0 * unit(random), 0.0, -(0.01 + 0.09 * unit(random)), "UnknownPressure"});
            fed[d] -= nodes.back().demand;
        }
        for (int k = 0; k < here; ++k) {
            int r = k / side, c = k % side;
            if (c > 0) pipe(first + k - 1, first + k, streets[random() % 3], 50.0, 300.0);
            if (r > 0 && (c == 0 || c == side - 1 || unit(random) < 0.1))
                pipe(first + k - side, first + k, streets[random() % 3], 50.0, 300.0);
        }
        inlet[d] = first + std::min(size / 2 + side / 2, here - 1);
    }

    const long zones = std::min(districts, std::max(2L, count / 5000));
    auto zoneStart = [&](long zone) { return zone * districts / zones; };
    std::vector<long> parent(districts, -1);  // -1 for a zone's first district, fed by its source
    std::vector<bool> valved(districts, false);
    for (long z = 0; z < zones; ++z) {
        const long start = zoneStart(z), end = zoneStart(z + 1);
        for (long d = start + 1; d < end; ++d) parent[d] = start + (d - start - 1) / 3;
        if (end - start >= 3) valved[end - 1] = true;
    }
    for (long d = districts - 1; d >= 0; --d)
        if (parent[d] >= 0) fed[parent[d]] += fed[d];
    for (long d = 0; d < districts; ++d) {
        if (parent[d] < 0) continue;
        if (valved[d]) {
            // Valve zones: the district's inlet held by a PRV from its parent's.
            nodes[inlet[d] - 1].type = "RegulatePressure";
            nodes[inlet[d] - 1].pressure = 250000.0;
            links.push_back({0.2, 0.0, 0.0, 2.0, inlet[parent[d]], inlet[d], "PRVEnd"});
        } else {
            pipe(inlet[parent[d]], inlet[d], mainDiameter(fed[d]), 300.0, 800.0);
        }
        if (d > 1 && unit(random) < 0.3 && !valved[d] && !valved[d - 1]) pipe(inlet[d - 1], inlet[d], 0.15, 300.0, 800.0);
    }
    // Sources, every third one pumped: each holds a few metres of water.
    for (long z = 0; z < zones; ++z) {
        const long root = zoneStart(z);
        const double depth = 3.0 + 2.0 * unit(random), flow = fed[root];
        const int at = inlet[root];
        if (z % 3 == 2) {
            // Rated to lift the zone's demand from the water surface to the
            // supply head at half its largest flow.
            const double lift = (supplyHead - depth) * pascalPerMetre / (1.0 - std::pow(0.5, 1.8));
            nodes.push_back({0.0, depth * pascalPerMetre, 0.0, "ConstantPressure"});
            links.push_back({lift, 2.0 * flow, 0.0, 1.8, static_cast<int>(nodes.size()), at, "PumpForward"});
        } else {
            nodes.push_back({supplyHead - depth + 2.0 * unit(random), depth * pascalPerMetre, 0.0, "ConstantPressure"});
            pipe(static_cast<int>(nodes.size()), at, mainDiameter(flow), 100.0, 300.0);
        }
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
    xmlDoc* doc = xmlReadFile(model, nullptr, XML_PARSE_NOBLANKS | XML_PARSE_HUGE | XML_PARSE_NONET);
    if (!doc) {
        std::fprintf(stderr, "kalvex-generate: cannot read '%s'\n", model);
        return 1;
    }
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
    if (static_cast<long>(base.size()) * copies > largest) {
        std::fprintf(stderr, "kalvex-generate: %d copies of %zu nodes are more than %ld\n", copies, base.size(), largest);
        return 1;
    }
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

const char* const usage = "usage: kalvex-generate city NODES [SEED] | chain MODEL.xml COPIES\n";

// A whole number from `lowest` to `highest`, else a usage error naming `what`.
long wholeNumber(const char* text, const char* what, long lowest, long highest) {
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || value < lowest || value > highest) {
        std::fprintf(stderr, "kalvex-generate: %s must be a whole number from %ld to %ld, not '%s'\n%s", what, lowest,
                     highest, text, usage);
        std::exit(2);
    }
    return value;
}

int generate(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "city" && (argc == 3 || argc == 4)) {
        long nodes = wholeNumber(argv[2], "NODES", 1, largest);
        long seed = argc == 4 ? wholeNumber(argv[3], "SEED", 0, 4294967295L) : 1;
        return city(nodes, static_cast<unsigned>(seed));
    }
    if (mode == "chain" && argc == 4) return chain(argv[2], static_cast<int>(wholeNumber(argv[3], "COPIES", 1, largest)));
    std::fputs(usage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int status;
    try {
        status = generate(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("kalvex-generate: out of memory\n", stderr);
        return 1;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "kalvex-generate: cannot write the output: %s\n", std::strerror(errno));
        return 1;
    }
    return status;
}
