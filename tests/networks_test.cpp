#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The public models and EPANET's solutions of them live beside the
// repository, not in it.
const fs::path networks = KALVEX_NETWORKS;

struct Output {
    std::string text;
    int status;
};

Output run(const std::string& command) {
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    Output output{"", -1};
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.text.append(buffer, n);
    int status = pclose(pipe);
    output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

std::vector<std::string> nodeIds(const fs::path& document) {
    std::vector<std::string> ids;
    xmlDoc* doc = xmlReadFile(document.c_str(), nullptr, XML_PARSE_NOBLANKS | XML_PARSE_HUGE);
    if (!doc) return ids;
    for (xmlNode* section = xmlDocGetRootElement(doc)->children; section; section = section->next) {
        if (section->type != XML_ELEMENT_NODE || std::string(reinterpret_cast<const char*>(section->name)) != "nodes")
            continue;
        ids.clear();
        for (xmlNode* node = section->children; node; node = node->next) {
            xmlChar* id = xmlGetProp(node, reinterpret_cast<const xmlChar*>("id"));
            ids.push_back(id ? reinterpret_cast<const char*>(id) : "");
            xmlFree(id);
        }
    }
    xmlFreeDoc(doc);
    return ids;
}

struct EpanetNode {
    std::string type;
    double elevation, head;
};

std::map<std::string, EpanetNode> epanetNodes(const fs::path& csv) {
    std::map<std::string, EpanetNode> nodes;
    std::ifstream in(csv);
    std::string line;
    std::getline(in, line);  // id,type,elevation_m,demand_lps,head_m,pressure_m
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream row(line);
        std::string field;
        while (std::getline(row, field, ',')) fields.push_back(field);
        if (fields.size() >= 5) nodes[fields[0]] = {fields[1], std::stod(fields[2]), std::stod(fields[4])};
    }
    return nodes;
}

// Junction heads (elevation + pressure / 9810) of a report agree with
// EPANET's within 2% of the head range, plus the air-density correction
// EPANET does not make, plus 5 cm.
void expectHeadsLikeEpanet(const fs::path& document, const std::string& output, const fs::path& csv) {
    std::vector<std::string> ids = nodeIds(document);
    std::vector<std::string> report;
    std::stringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("p=", 0) == 0) report.push_back(line);
    ASSERT_GE(report.size(), ids.size());
    report.erase(report.begin(), report.end() - ids.size());

    std::map<std::string, EpanetNode> reference = epanetNodes(csv);
    double lowestHead = INFINITY, highestHead = -INFINITY, highestFixed = -INFINITY, lowestJunction = INFINITY;
    for (const auto& [id, node] : reference) {
        lowestHead = std::min(lowestHead, node.head);
        highestHead = std::max(highestHead, node.head);
        if (node.type == "junction")
            lowestJunction = std::min(lowestJunction, node.elevation);
        else
            highestFixed = std::max(highestFixed, node.head);
    }
    double bound = 0.02 * (highestHead - lowestHead) + 0.0015 * (highestFixed - lowestJunction) + 0.05;
    double worst = 0.0;
    for (size_t k = 0; k < ids.size(); ++k) {
        auto it = reference.find(ids[k]);
        if (it == reference.end() || it->second.type != "junction") continue;
        double pressure, demand, elevation;
        ASSERT_EQ(std::sscanf(report[k].c_str(), "p=%lf, Demand=%lf, Elevation=%lf", &pressure, &demand,
                              &elevation),
                  3);
        worst = std::max(worst, std::fabs(elevation + pressure / 9810.0 - it->second.head));
    }
    EXPECT_LE(worst, bound);
}

// Every public model solves, and where EPANET's solution is sound the
// junction heads agree with it within the difference of the friction laws
// (2% of the head range) and of Kalvex's air-density correction.
TEST(PublicNetworks, SolveAndAgreeWithEpanet) {
    if (!fs::is_directory(networks / "xml")) GTEST_SKIP() << "no public networks at " << networks;
    const std::set<std::string> brokenReference = {"anytown", "two_loop", "two_reservoir"};
    std::vector<fs::path> documents;
    for (const auto& entry : fs::directory_iterator(networks / "xml"))
        if (entry.path().extension() == ".xml") documents.push_back(entry.path());
    std::sort(documents.begin(), documents.end());
    ASSERT_FALSE(documents.empty());

    for (const fs::path& document : documents) {
        const std::string name = document.stem().string();
        SCOPED_TRACE(name);
        Output output = run(std::string("'") + KALVEX_BINARY + "' '" + document.string() + "'");
        ASSERT_EQ(output.status, 0) << output.text.substr(output.text.rfind('\n', output.text.size() - 2));
        const fs::path csv = networks / "epanet-dw01" / (name + ".nodes.csv");
        if (brokenReference.count(name) || !fs::exists(csv)) continue;

        expectHeadsLikeEpanet(document, output.text, csv);
    }
}

// Every public EPANET model imports or is refused with reasons, never
// crashes; what imports with its valve states solved for solves, and its
// heads agree with EPANET's.
TEST(PublicNetworks, ImportSolveAndAgreeWithEpanet) {
    if (!fs::is_directory(networks / "inp")) GTEST_SKIP() << "no public models at " << networks;
    // EPANET's own solutions of these are broken (heads near -1e33 m).
    const std::set<std::string> brokenReference = {"two_loop", "two_reservoir"};
    const fs::path work = fs::temp_directory_path() / ("kalvex-import-test-" + std::to_string(getpid()));
    fs::create_directories(work);
    std::vector<fs::path> models;
    for (const auto& entry : fs::directory_iterator(networks / "inp"))
        if (entry.path().extension() == ".inp") models.push_back(entry.path());
    std::sort(models.begin(), models.end());
    int imported = 0;
    for (const fs::path& model : models) {
        const std::string name = model.stem().string();
        SCOPED_TRACE(name);
        const fs::path document = work / (name + ".xml");
        Output import = run(std::string("'") + KALVEX_IMPORT_BINARY + "' --resolve-valves --roughness-mm 0.1 '" +
                            model.string() + "' -o '" + document.string() + "'");
        ASSERT_TRUE(import.status == 0 || import.status == 1) << import.status;
        if (import.status != 0) {
            EXPECT_FALSE(fs::exists(document));
            continue;
        }
        ++imported;
        Output solved = run(std::string("'") + KALVEX_BINARY + "' '" + document.string() + "'");
        const fs::path csv = networks / "epanet-dw01" / (name + ".nodes.csv");
        EXPECT_EQ(solved.status, 0);
        if (brokenReference.count(name)) continue;
        if (solved.status == 0 && fs::exists(csv)) expectHeadsLikeEpanet(document, solved.text, csv);
    }
    fs::remove_all(work);
    EXPECT_GE(imported, 30);
}

}  // namespace
