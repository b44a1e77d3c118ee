#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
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

// The ids of the elements of a document's last `section` ("nodes" or
// "lines"), the one the loader reads, in document order.
std::vector<std::string> sectionIds(const fs::path& document, const std::string& section) {
    std::vector<std::string> ids;
    xmlDoc* doc = xmlReadFile(document.c_str(), nullptr, XML_PARSE_NOBLANKS | XML_PARSE_HUGE);
    if (!doc) return ids;
    for (xmlNode* child = xmlDocGetRootElement(doc)->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE || reinterpret_cast<const char*>(child->name) != section) continue;
        ids.clear();
        for (xmlNode* element = child->children; element; element = element->next) {
            xmlChar* id = xmlGetProp(element, reinterpret_cast<const xmlChar*>("id"));
            ids.push_back(id ? reinterpret_cast<const char*>(id) : "");
            xmlFree(id);
        }
    }
    xmlFreeDoc(doc);
    return ids;
}

// The report's last `count` lines that start with `prefix` ("p=" for nodes,
// "DN=" for lines); fewer when the report has fewer.
std::vector<std::string> reportLines(const std::string& output, const char* prefix, size_t count) {
    std::vector<std::string> report;
    std::stringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(prefix, 0) == 0) report.push_back(line);
    if (report.size() > count) report.erase(report.begin(), report.end() - count);
    return report;
}

// The rows of a CSV file without its header, split at every comma.
std::vector<std::vector<std::string>> csvRows(const fs::path& csv) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(csv);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream row(line);
        for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
        rows.push_back(std::move(fields));
    }
    return rows;
}

std::string upperCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

struct EpanetNode {
    std::string type;
    double elevation, demand, head;  // m, L/s (emitters' flows included), m
};

std::map<std::string, EpanetNode> epanetNodes(const fs::path& csv) {
    std::map<std::string, EpanetNode> nodes;
    // id,type,elevation_m,demand_lps,head_m,pressure_m
    for (const std::vector<std::string>& fields : csvRows(csv))
        if (fields.size() >= 5)
            nodes[fields[0]] = {fields[1], std::stod(fields[2]), std::stod(fields[3]), std::stod(fields[4])};
    return nodes;
}

// How far junction heads may lie from EPANET's: 2% of the head range, plus
// the air-density correction EPANET does not make, plus 5 cm.
double headBound(const std::map<std::string, EpanetNode>& reference) {
    double lowestHead = INFINITY, highestHead = -INFINITY, highestFixed = -INFINITY, lowestJunction = INFINITY;
    for (const auto& [id, node] : reference) {
        lowestHead = std::min(lowestHead, node.head);
        highestHead = std::max(highestHead, node.head);
        if (node.type == "junction")
            lowestJunction = std::min(lowestJunction, node.elevation);
        else
            highestFixed = std::max(highestFixed, node.head);
    }
    return 0.02 * (highestHead - lowestHead) + 0.0015 * (highestFixed - lowestJunction) + 0.05;
}

// Junction heads (elevation + pressure / 9810) of a report agree with
// EPANET's within headBound.
void expectHeadsLikeEpanet(const fs::path& document, const std::string& output, const fs::path& csv) {
    std::vector<std::string> ids = sectionIds(document, "nodes");
    std::vector<std::string> report = reportLines(output, "p=", ids.size());
    ASSERT_GE(report.size(), ids.size());

    std::map<std::string, EpanetNode> reference = epanetNodes(csv);
    double bound = headBound(reference);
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

struct EpanetLink {
    std::string type, status;
    double flow, headloss;  // L/s, m
};

std::map<std::string, EpanetLink> epanetLinks(const fs::path& csv) {
    std::map<std::string, EpanetLink> links;
    // id,type,from,to,status,flow_lps,headloss_m
    for (const std::vector<std::string>& fields : csvRows(csv))
        if (fields.size() >= 7) links[fields[0]] = {fields[1], fields[4], std::stod(fields[5]), std::stod(fields[6])};
    return links;
}

struct Agreement {
    size_t nodes = 0;
    size_t leftOut = 0;  // EPANET's junctions that the document leaves out, and so goes uncompared
    double worstHead = 0.0, bound = 0.0;  // m
    double worstFlow = 0.0;               // relative, over links above 10 L/s
    double worstPoint = 0.0;              // relative: pumps' flow, emitters' and FCVs' demands
    std::string worstFlowId, worstPointId;
};

// The solution of a document against EPANET's: junction heads within 2% of
// the head range, the air-density correction EPANET does not make and 5 cm;
// flows above 10 L/s within 5%; and, at the operating point of what is
// written through one (pumps, emitters, FCVs held as demands), the same
// flows and demands.
Agreement agreement(const fs::path& document, const std::string& output, const std::string& name) {
    Agreement a;
    std::vector<std::string> nodes = sectionIds(document, "nodes"), lines = sectionIds(document, "lines");
    std::vector<std::string> nodeReport = reportLines(output, "p=", nodes.size());
    std::vector<std::string> lineReport = reportLines(output, "DN=", lines.size());
    a.nodes = nodes.size();
    if (nodeReport.size() < nodes.size() || lineReport.size() < lines.size()) return a;

    const fs::path reference = networks / "epanet-dw01";
    std::map<std::string, EpanetNode> epanet = epanetNodes(reference / (name + ".nodes.csv"));
    a.bound = headBound(epanet);
    const std::set<std::string> written(nodes.begin(), nodes.end());
    for (const auto& [id, node] : epanet) a.leftOut += node.type == "junction" && !written.count(id);
    const fs::path model = networks / "inp" / (name + ".inp");
    std::set<std::string> emitters;
    {
        std::ifstream in(model);
        bool inEmitters = false;
        for (std::string line; std::getline(in, line);) {
            std::stringstream words(line.substr(0, line.find(';')));
            std::string first, second;
            if (!(words >> first)) continue;
            if (first[0] == '[') {
                inEmitters = upperCase(first).rfind("[EMIT", 0) == 0;
            } else if (inEmitters && words >> second && std::stod(second) > 0.0) {
                emitters.insert(first);
            }
        }
    }
    auto relative = [](double ours, double theirs) {
        return std::fabs(ours - theirs) / std::max(std::fabs(theirs), 10.0);
    };
    for (size_t k = 0; k < nodes.size(); ++k) {
        auto it = epanet.find(nodes[k]);
        if (it == epanet.end() || it->second.type != "junction") continue;
        double pressure, demand, elevation;
        if (std::sscanf(nodeReport[k].c_str(), "p=%lf, Demand=%lf, Elevation=%lf", &pressure, &demand, &elevation) != 3)
            continue;
        a.worstHead = std::max(a.worstHead, std::fabs(elevation + pressure / 9810.0 - it->second.head));
        if (emitters.count(nodes[k])) {
            double difference = relative(-demand, it->second.demand);
            if (difference > a.worstPoint) a.worstPoint = difference, a.worstPointId = nodes[k];
        }
    }
    std::map<std::string, EpanetLink> links = epanetLinks(reference / (name + ".links.csv"));
    std::set<std::string> fcvActive;
    for (const auto& [id, link] : links)
        if (link.type == "FCV" && link.status == "ACTIVE") fcvActive.insert(id);
    for (size_t i = 0; i < lines.size(); ++i) {
        auto it = links.find(lines[i]);
        if (it == links.end()) continue;
        double flow;
        if (std::sscanf(lineReport[i].c_str(), "DN=%*f, Length=%*f, Flow=%lf", &flow) != 1) continue;
        const double theirs = it->second.flow;
        // A link that loses under 1 cm carries a flow set by head
        // differences far below the heads' agreement: not compared.
        if (std::fabs(theirs) > 10.0 && std::fabs(it->second.headloss) >= 0.01) {
            double difference = relative(flow, theirs);
            if (difference > a.worstFlow) a.worstFlow = difference, a.worstFlowId = lines[i];
        }
        // An FCV that holds its flow is written as demands, not as a line.
        if (it->second.type == "FCV" && fcvActive.count(lines[i])) a.worstPoint = 1.0, a.worstPointId = lines[i];
        if (it->second.type == "pump") {
            double difference = relative(flow, theirs);
            if (difference > a.worstPoint) a.worstPoint = difference, a.worstPointId = lines[i];
        }
    }
    return a;
}

// EPANET reads a pump's POWER in hp when the flow units are US ones, kW
// otherwise; the reference solutions were made from the models converted to
// SI flow units with the power figures left as they were, so they read them
// in kW. To compare like with like, a model with US units and constant-power
// pumps is imported from a copy whose POWER figures are the same power in hp.
fs::path asReferenceReadsPower(const fs::path& model, const fs::path& work) {
    std::ifstream in(model);
    std::vector<std::string> lines;
    bool us = true, power = false, pumps = false, options = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::stringstream words(line.substr(0, line.find(';')));
        std::vector<std::string> fields;
        std::vector<std::string> upper;
        for (std::string word; words >> word;) {
            fields.push_back(word);
            upper.push_back(upperCase(word));
        }
        if (!upper.empty() && upper[0][0] == '[') {
            pumps = upper[0].rfind("[PUMP", 0) == 0;
            options = upper[0].rfind("[OPTI", 0) == 0;
        }
        if (options && upper.size() > 1 && upper[0] == "UNITS")
            us = upper[1] == "CFS" || upper[1] == "GPM" || upper[1] == "MGD" || upper[1] == "IMGD" || upper[1] == "AFD";
        if (pumps && upper.size() > 4 && upper[3] == "POWER") {
            power = true;
            line = fields[0] + " " + fields[1] + " " + fields[2] + " POWER " + std::to_string(std::stod(fields[4]) / 0.7457);
        }
        lines.push_back(line);
    }
    if (!(us && power)) return model;
    const fs::path copy = work / model.filename();
    std::ofstream out(copy);
    for (const std::string& line : lines) out << line << "\n";
    return copy;
}

// Every public EPANET model that EPANET solves imports with the default
// options, and its document's solution is EPANET's steady state.
TEST(PublicNetworks, ImportSolveAndAgreeWithEpanet) {
    if (!fs::is_directory(networks / "inp")) GTEST_SKIP() << "no public models at " << networks;
    const fs::path work = fs::temp_directory_path() / ("kalvex-import-test-" + std::to_string(getpid()));
    fs::create_directories(work);
    std::vector<fs::path> models;
    for (const auto& entry : fs::directory_iterator(networks / "inp"))
        if (entry.path().extension() == ".inp" &&
            fs::exists(networks / "epanet-dw01" / (entry.path().stem().string() + ".nodes.csv")))
            models.push_back(entry.path());
    std::sort(models.begin(), models.end());
    // EPANET's own solutions of these are broken (heads below -1e5 m).
    const std::set<std::string> brokenReference = {"ky15", "two_loop", "two_reservoir"};
    // Nothing supplies these at time 0 (anytown: its tanks stand empty and
    // its pumps are off), as EPANET finds them disconnected: refused.
    const std::set<std::string> disconnected = {"anytown"};
    // Where EPANET's own trials end in a state that its status checks do not
    // single out: printed, not asserted.
    const std::map<std::string, std::string> otherState = {
        {"ky11", "EPANET 2.3.5 ends in another state when given the same model in US units (pumps 13, 6 and 7 "
                 "at 11.5, 11.3 and 10.4 L/s, 1,771 m from this reference at I-RV-10), EPANET 2.2 in a third"}};
    std::printf("| model | nodes (left out) | path | max head diff (m) | bound (m) | max rel flow diff | operating point |\n");
    for (const fs::path& model : models) {
        const std::string name = model.stem().string();
        SCOPED_TRACE(name);
        const fs::path document = work / (name + ".xml");
        Output import = run(std::string("'") + KALVEX_IMPORT_BINARY + "' --roughness-mm 0.1 '" +
                            asReferenceReadsPower(model, work).string() + "' -o '" + document.string() + "'");
        if (disconnected.count(name)) {
            EXPECT_NE(import.status, 0);
            std::printf("| %s | | refused: no supply at time 0 | | | | |\n", name.c_str());
            continue;
        }
        EXPECT_EQ(import.status, 0);
        if (import.status != 0) continue;
        Output solved = run(std::string("'") + KALVEX_BINARY + "' '" + document.string() + "'");
        EXPECT_EQ(solved.status, 0);
        if (solved.status != 0) continue;
        if (brokenReference.count(name)) {
            std::printf("| %s | %zu | reference broken | | | | |\n", name.c_str(), sectionIds(document, "nodes").size());
            continue;
        }
        Agreement a = agreement(document, solved.text, name);
        const bool newton = solved.text.find("damped Newton") != std::string::npos;
        std::printf("| %s | %zu (%zu) | %s | %.3f | %.3f | %.4f %s | %.4f %s |\n", name.c_str(), a.nodes, a.leftOut,
                    newton ? "Newton" : "plain", a.worstHead, a.bound, a.worstFlow, a.worstFlowId.c_str(),
                    a.worstPoint, a.worstPointId.c_str());
        if (otherState.count(name)) {
            std::printf("|   %s: not asserted: %s |\n", name.c_str(), otherState.at(name).c_str());
            continue;
        }
        EXPECT_LE(a.worstHead, a.bound);
        EXPECT_LE(a.worstFlow, 0.05) << a.worstFlowId;
        EXPECT_LE(a.worstPoint, 0.05) << a.worstPointId;
    }
    fs::remove_all(work);
}

}  // namespace
