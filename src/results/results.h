#ifndef KALVEX_RESULTS_H
#define KALVEX_RESULTS_H

// The solved network as the result writers (tables, JSON, GeoJSON, the map)
// see it: every node and link by its document ID, every quantity converted
// once into the chosen units from the doubles the report prints.

#include <string>
#include <vector>

#include "document/document_info.h"
#include "system.h"

// A unit system: the name each quantity carries in column names, the name a
// person reads, and the size of the unit in SI.
struct pnUnits {
    const char* name;  // "si" or "us"
    const char* length;
    const char* lengthLabel;
    double metresPerLength;
    const char* pressure;
    const char* pressureLabel;
    double pascalsPerPressure;
    const char* flow;
    const char* flowLabel;
    double litresPerSecondPerFlow;
    const char* velocity;
    const char* velocityLabel;  // velocity is length per second
};
extern const pnUnits pnSIUnits;  // m, kPa, L/s, m/s
extern const pnUnits pnUSUnits;  // ft, psi, US gpm, ft/s

enum class pnNodeKind { Junction, Fixed, Regulated };
enum class pnLinkKind { Pipe, Fitting, Connection, Pump, Valve };
const char* pnKindName(pnNodeKind kind);
const char* pnKindName(pnLinkKind kind);

struct pnNodeResult {
    std::string id;  // the document's `id`, or "node N" when it has none
    int number = 0;
    pnNodeKind kind = pnNodeKind::Junction;
    bool hasCoordinates = false;
    double x = 0.0, y = 0.0;  // as the document gives them
    double elevation = 0.0;     // length
    double head = 0.0;          // elevation + pressure head: the solver's static head
    double pressureHead = 0.0;  // length
    double pressure = 0.0;      // kPa or psi
    double demand = 0.0;        // flow drawn off the network: 0 less the document's demand
    double supply = 0.0;        // fixed nodes only: flow fed into the network
};

struct pnLinkResult {
    std::string id;  // the document's `id`, or "line N" when it has none
    int number = 0;
    pnLinkKind kind = pnLinkKind::Pipe;
    int from = 0, to = 0;  // node numbers
    double flow = 0.0;      // positive from `from` to `to`
    double velocity = 0.0;  // pipes and fittings only: flow over the bore's area
    double headloss = 0.0;  // head at `from` less head at `to`
    double pumpHead = 0.0;  // pumps only: head added in the pumping direction

    bool hasVelocity() const { return kind == pnLinkKind::Pipe || kind == pnLinkKind::Fitting; }
};

struct pnResults {
    const pnUnits* units = &pnSIUnits;
    std::string documentName;
    pnSystem::Outcome solver;
    std::vector<pnNodeResult> nodes;  // nodes[k-1] is node k
    std::vector<pnLinkResult> links;  // links[i-1] is line i
    int lowestNode = 0;  // the junction of lowest pressure (any node when none is a junction); 0: no nodes

    const pnNodeResult& node(int number) const { return nodes[number - 1]; }
};

// Reads a solved system; info may hold no elements (IDs become numbers).
pnResults pnCollectResults(const pnSystem& system, const pnDocumentInfo& info, const pnUnits& units);

// The one-line account of a solve for standard error: method, iterations,
// largest imbalance, lowest pressure and where.
std::string pnSummaryLine(const pnResults& results);

#endif
