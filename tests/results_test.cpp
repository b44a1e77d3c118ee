// The result writers: values in both unit systems against figures worked
// by hand, the CSV read back number by number against the report's doubles,
// and the map parsed as XML.

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "document/loader.h"
#include "flowlaw.h"
#include "format.h"
#include "results/results.h"
#include "results/writers.h"
#include "test_support.h"

namespace {

// Everything `write` puts on a stream.
std::string written(const std::function<void(std::FILE*)>& write) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    write(stream);
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// A solved state set by hand: a reservoir 40 m up feeding a junction at
// 300 kPa through a pipe; a fitting, a connection, a pump and a valve.
pnSystem handSolved() {
    std::vector<pnNode> nodes = {
        {0, 0, 40, ConstantPressure},
        {300000, -10, 10, UnknownPressure},
        {150000, 0, 5, RegulatePressure},
        {250000, -15, 10, UnknownPressure},
    };
    std::vector<pnLine> lines = {
        {0.2, 1000, 1e-4, 1, 2, Line},          // pipe
        {0.1, -2, 0, 2, 3, Line},               // fitting, loss coefficient 2
        {0.01, 0, 0, 3, 4, Line},               // connection
        {100000, 50, 0, 4, 2, PumpForward},     // pump
        {0, 0, 0, 2, 3, PRVEnd},                // valve
    };
    pnSystem system(nodes, lines);
    system.nodes[0].demand = 25;
    const double flows[] = {25, 5, -2, 10, 5};
    for (int i = 0; i < 5; ++i) system.lines[i].flow = flows[i];
    system.outcome = {true, 6, 2.5e-9};
    return system;
}

pnDocumentInfo handInfo() {
    pnDocumentInfo info;
    info.fileName = "hand.xml";
    info.nodes.resize(4);
    info.lines.resize(5);
    const char* nodeIds[] = {"R1", "J2", "", "J,\"4\""};
    for (int k = 0; k < 4; ++k) info.nodes[k].id = nodeIds[k];
    for (int k = 0; k < 4; ++k) {
        info.nodes[k].hasCoordinates = k != 2;  // node 3 has none
        info.nodes[k].x = 100.0 * k;
        info.nodes[k].y = 50.0 * (k % 2);
    }
    const char* lineIds[] = {"P1", "F1", "C1", "PU1", ""};
    for (int i = 0; i < 5; ++i) info.lines[i].id = lineIds[i];
    return info;
}

TEST(Results, HandWorkedFiguresInBothUnitSystems) {
    const pnSystem system = handSolved();
    const pnResults si = pnCollectResults(system, handInfo(), pnSIUnits);
    const pnResults us = pnCollectResults(system, handInfo(), pnUSUnits);
    // Static head weight (1000 - 1.3076888 kg/m^3 of air) * 9.81 = 9797.17157 Pa/m.
    EXPECT_NEAR(waterColumnWeight(system.fluid), 9797.17157304, 1e-8);
    struct NodeCase {
        int number;
        const char* id;
        pnNodeKind kind;
        double headM, pressureHeadM, kPa, demandLps, headFt, psi, demandGpm;
    } nodes[] = {
        {1, "R1", pnNodeKind::Fixed, 40.0, 0.0, 0.0, -25.0, 131.233595801, 0.0, -396.258078537},
        // 300000 / 9797.17157 = 30.6210826 m; 300000 / 6894.75729 = 43.5113213 psi;
        // 10 L/s / 0.0630901964 L/s per gpm = 158.503231 gpm.
        {2, "J2", pnNodeKind::Junction, 40.6210826016, 30.6210826016, 300.0, 10.0, 133.271268378, 43.5113213191,
         158.503231415},
        {3, "node 3", pnNodeKind::Regulated, 20.3105413008, 15.3105413008, 150.0, 0.0, 66.6356341890, 21.7556606595,
         0.0},
        {4, "J,\"4\"", pnNodeKind::Junction, 35.5175688347, 25.5175688347, 250.0, 15.0, 116.527456807, 36.2594344326,
         237.754847122},
    };
    for (const NodeCase& c : nodes) {
        SCOPED_TRACE(c.id);
        const pnNodeResult& n = si.node(c.number);
        EXPECT_EQ(n.id, c.id);
        EXPECT_EQ(n.kind, c.kind);
        EXPECT_NEAR(n.head, c.headM, 1e-9);
        EXPECT_NEAR(n.pressureHead, c.pressureHeadM, 1e-9);
        EXPECT_NEAR(n.pressure, c.kPa, 1e-12);
        EXPECT_NEAR(n.demand, c.demandLps, 1e-12);
        EXPECT_NEAR(us.node(c.number).head, c.headFt, 1e-8);
        EXPECT_NEAR(us.node(c.number).pressure, c.psi, 1e-9);
        EXPECT_NEAR(us.node(c.number).demand, c.demandGpm, 1e-8);
    }
    EXPECT_EQ(si.node(1).supply, 25.0);
    EXPECT_NEAR(us.node(1).supply, 396.258078537, 1e-8);

    struct LinkCase {
        int number;
        const char* id;
        pnLinkKind kind;
        double velocityMps, velocityFps, headlossM, pumpHeadM, pumpHeadFt;
    } links[] = {
        // 0.025 m^3/s over pi/4 * 0.2^2 m^2.
        {1, "P1", pnLinkKind::Pipe, 0.795774715459, 2.61080943392, -0.6210826016, 0, 0},
        {2, "F1", pnLinkKind::Fitting, 0.636619772368, 2.08864754714, 20.3105413008, 0, 0},
        {3, "C1", pnLinkKind::Connection, 0, 0, -15.2070275339, 0, 0},
        // From J,"4" at 35.5175688 m to J2 at 40.6210826 m.
        {4, "PU1", pnLinkKind::Pump, 0, 0, -5.1035137669, 5.1035137669, 16.7438115713},
        {5, "line 5", pnLinkKind::Valve, 0, 0, 20.3105413008, 0, 0},
    };
    for (const LinkCase& c : links) {
        SCOPED_TRACE(c.id);
        const pnLinkResult& l = si.links[c.number - 1];
        EXPECT_EQ(l.id, c.id);
        EXPECT_EQ(l.kind, c.kind);
        EXPECT_EQ(l.hasVelocity(), c.velocityMps != 0);
        if (l.hasVelocity()) {
            EXPECT_NEAR(l.velocity, c.velocityMps, 1e-11);
            EXPECT_NEAR(us.links[c.number - 1].velocity, c.velocityFps, 1e-10);
        }
        EXPECT_NEAR(l.headloss, c.headlossM, 1e-9);
        EXPECT_NEAR(l.pumpHead, c.pumpHeadM, 1e-9);
        EXPECT_NEAR(us.links[c.number - 1].pumpHead, c.pumpHeadFt, 1e-9);
    }
    EXPECT_NEAR(us.links[0].flow, 396.258078537, 1e-8);
    EXPECT_EQ(si.lowestNode, 4);  // the regulated node is lower, but not a junction
    EXPECT_EQ(pnSummaryLine(si),
              "kalvex: damped Newton, 6 iterations, largest imbalance 2.5e-09 kg/s; lowest pressure 25.52 m "
              "(250.0 kPa) at junction 'J,\"4\"'\n");
}

// RFC 4180 fields of one line, its CR (if any) dropped.
std::vector<std::string> csvFields(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            fields.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// Rows of a table as column name -> text.
std::vector<std::map<std::string, std::string>> readCsv(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    const std::vector<std::string> header = csvFields(line);
    std::vector<std::map<std::string, std::string>> rows;
    while (std::getline(in, line)) {
        std::vector<std::string> fields = csvFields(line);
        EXPECT_EQ(fields.size(), header.size()) << line;
        std::map<std::string, std::string>& row = rows.emplace_back();
        for (std::size_t c = 0; c < header.size() && c < fields.size(); ++c) row[header[c]] = fields[c];
    }
    return rows;
}

double number(const std::string& text) {
    EXPECT_FALSE(text.empty());
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    EXPECT_EQ(*end, '\0') << text;
    return value;
}

TEST(Results, CsvOfTheHandWorkedState) {
    const pnResults results = pnCollectResults(handSolved(), handInfo(), pnSIUnits);
    const std::string nodes = written([&](std::FILE* out) { pnWriteNodesCsv(results, out); });
    EXPECT_EQ(nodes.substr(0, nodes.find('\n')),
              "id,number,kind,elevation_m,head_m,pressure_head_m,pressure_kpa,demand_lps,supply_lps");
    EXPECT_NE(nodes.find("\n\"J,\"\"4\"\"\",4,junction,10,"), std::string::npos) << nodes;
    EXPECT_NE(nodes.find("\nR1,1,fixed,40,40,0,0,-25,25\n"), std::string::npos) << nodes;
    EXPECT_NE(nodes.find("\nnode 3,3,regulated,5,"), std::string::npos) << nodes;
    const std::string links =
        written([&](std::FILE* out) { pnWriteLinksCsv(pnCollectResults(handSolved(), handInfo(), pnUSUnits), out); });
    EXPECT_EQ(links.substr(0, links.find('\n')),
              "id,number,kind,from_id,to_id,flow_gpm,velocity_fps,headloss_ft,pump_head_ft");
    const auto rows = readCsv(links);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[3].at("from_id"), "J,\"4\"");
    EXPECT_EQ(rows[3].at("kind"), "pump");
    EXPECT_EQ(rows[3].at("velocity_fps"), "");
    EXPECT_NEAR(number(rows[3].at("pump_head_ft")), 16.7438115713, 1e-9);
    EXPECT_EQ(rows[0].at("pump_head_ft"), "");
}

// Every number of the tables is the report's double, converted once: read
// back, it is that double exactly, and printed as the report prints it, it
// is the report's text.
TEST(Results, CsvNumbersAreTheReportsDoubles) {
    for (const char* example : {"loop.xml", "pump.xml", "prv.xml", "fittings.xml"}) {
        SCOPED_TRACE(example);
        pnLoadOptions quiet;
        quiet.echo = false;
        quiet.keepInfo = true;
        pnDocument document =
            pnLoadDocument((std::string(KALVEX_SOURCE_DIR) + "/examples/" + example).c_str(), quiet);
        auto system = std::make_unique<pnSystem>(std::move(document.nodes), std::move(document.lines));
        system->analyze();
        const pnResults results = pnCollectResults(*system, document.info, pnSIUnits);
        const double weight = waterColumnWeight(system->fluid);
        const auto nodes = readCsv(written([&](std::FILE* out) { pnWriteNodesCsv(results, out); }));
        ASSERT_EQ(nodes.size(), system->nodes.size());
        for (std::size_t k = 0; k < nodes.size(); ++k) {
            const pnNode& node = system->nodes[k];
            EXPECT_EQ(number(nodes[k].at("elevation_m")), node.elevation);
            EXPECT_EQ(number(nodes[k].at("pressure_kpa")), node.pressure / 1000.0);
            EXPECT_EQ(number(nodes[k].at("pressure_head_m")), node.pressure / weight);
            EXPECT_EQ(number(nodes[k].at("head_m")), node.elevation + node.pressure / weight);
            EXPECT_EQ(number(nodes[k].at("demand_lps")), -node.demand);
            if (node.type == ConstantPressure) {
                EXPECT_EQ(number(nodes[k].at("supply_lps")), node.demand);
            }
        }
        const auto links = readCsv(written([&](std::FILE* out) { pnWriteLinksCsv(results, out); }));
        ASSERT_EQ(links.size(), system->lines.size());
        for (std::size_t i = 0; i < links.size(); ++i) {
            const double flow = number(links[i].at("flow_lps"));
            EXPECT_EQ(flow, system->lines[i].flow);
            std::string asReported;
            appendFixed(asReported, flow);
            EXPECT_NE(captureOutput([&] { system->lines[i].print(); }).find("Flow=" + asReported + ","),
                      std::string::npos);
        }
    }
}

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The tables by ID of public models hold EPANET's demands and, within the
// difference of the two solvers' physics (5 cm at most on these models),
// its heads, pressures and pump heads: the joins by ID and the sign
// conventions are EPANET's. EPANET's tables end their lines with CR LF.
TEST(Results, PublicModelsByIdAgreeWithEpanet) {
    const std::string networks = KALVEX_NETWORKS;
    for (const char* model : {"net3", "nj1"}) {
        SCOPED_TRACE(model);
        const std::string document = networks + "/xml/" + model + ".xml";
        if (!std::ifstream(document)) GTEST_SKIP() << "no public networks at " << networks;
        TempDocument prefix("");
        const std::string command = std::string(KALVEX_BINARY) + " --format csv -o " + prefix.path() + " " +
                                    document + " 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const auto nodes = readCsv(fileText(std::string(prefix.path()) + ".nodes.csv"));
        const auto links = readCsv(fileText(std::string(prefix.path()) + ".links.csv"));
        std::remove((std::string(prefix.path()) + ".nodes.csv").c_str());
        std::remove((std::string(prefix.path()) + ".links.csv").c_str());
        auto byId = [&](const char* table) {
            std::map<std::string, std::map<std::string, std::string>> rows;
            for (auto& row : readCsv(fileText(networks + "/epanet-dw01/" + model + table))) rows[row["id"]] = row;
            return rows;
        };
        const auto epanetNodes = byId(".nodes.csv"), epanetLinks = byId(".links.csv");
        int compared = 0;
        for (const auto& node : nodes) {
            auto it = epanetNodes.find(node.at("id"));
            if (it == epanetNodes.end() || node.at("kind") != "junction") continue;
            ++compared;
            EXPECT_NEAR(number(node.at("demand_lps")), number(it->second.at("demand_lps")), 1e-6) << node.at("id");
            EXPECT_NEAR(number(node.at("head_m")), number(it->second.at("head_m")), 0.1) << node.at("id");
            EXPECT_NEAR(number(node.at("pressure_head_m")), number(it->second.at("pressure_m")), 0.1) << node.at("id");
        }
        EXPECT_GT(compared, 0);
        for (const auto& link : links) {
            auto it = epanetLinks.find(link.at("id"));
            if (it == epanetLinks.end() || link.at("kind") != "pump") continue;
            // EPANET gives a pump's gain as a negative head loss.
            EXPECT_NEAR(number(link.at("pump_head_m")), -number(it->second.at("headloss_m")), 0.1) << link.at("id");
        }
    }
}

int countElements(xmlNode* node, const char* name) {
    int count = 0;
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) continue;
        if (xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0) ++count;
        count += countElements(node->children, name);
    }
    return count;
}

TEST(Results, MapIsSvgWithOneShapePerElement) {
    const pnResults results = pnCollectResults(handSolved(), handInfo(), pnSIUnits);
    const std::string svg = written([&](std::FILE* out) { pnWriteSvgMap(results, out); });
    xmlDoc* doc = xmlReadMemory(svg.data(), static_cast<int>(svg.size()), "map.svg", nullptr, XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr) << svg;
    xmlNode* root = xmlDocGetRootElement(doc);
    EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "svg");
    // Node 3 has no coordinates but is drawn where its neighbour J2 is, so
    // every link is drawn.
    EXPECT_EQ(countElements(root, "line"), 5);
    // Three non-fixed nodes, the ring of the lowest node, and in the legend
    // seven pressure bands and the ring's symbol.
    EXPECT_EQ(countElements(root, "circle"), 3 + 1 + 7 + 1);
    // The background, one fixed node, and in the legend seven velocity
    // bands, three link symbols and the fixed node's symbol.
    EXPECT_EQ(countElements(root, "rect"), 1 + 1 + 7 + 3 + 1);
    xmlFreeDoc(doc);
    EXPECT_NE(svg.find("lowest pressure 25.52 m at junction J,&quot;4&quot;"), std::string::npos);
    EXPECT_NE(svg.find("Velocity (m/s)"), std::string::npos);
    EXPECT_NE(svg.find("Pressure head (m)"), std::string::npos);
}

}  // namespace
