#ifndef KALVEX_IMPORT_EPANET_MODEL_H
#define KALVEX_IMPORT_EPANET_MODEL_H

#include <map>
#include <string>
#include <vector>

#include "inp_text.h"

// The EPANET model an .inp text describes, at time 0 and in SI units:
// junctions, reservoirs and tanks as nodes; pipes, pumps and valves as
// links, each already in the Kalvex form it takes in its current state.

struct pnImportOptions {
    double roughnessMm = -1.0;        // >= 0: every pipe Darcy-Weisbach with this roughness
    double referenceVelocity = 1.0;   // m/s, for the equivalent roughness of H-W and C-M pipes
    bool lossy = false;               // PBV, FCV and GPV become open pipes instead of errors
    bool resolveValves = false;       // solve for the states of check valves, PRVs and PSVs
};

struct pnModelNode {
    std::string id;
    double elevation = 0.0, pressure = 0.0, demand = 0.0;
    const char* type = "UnknownPressure";
    bool hasCoordinates = false;
    double x = 0.0, y = 0.0;
};

enum class pnValveKind { None, Check, Pressure };
enum class pnLinkState { Active, Open, Closed };

struct pnModelLink {
    std::string id;
    int from = 0, to = 0;  // 1-based node numbers
    double diameter = 0.0, length = 0.0, roughness = 0.0, exponent = 2.0;
    const char* type = "Line";
    pnValveKind valve = pnValveKind::None;
    pnLinkState state = pnLinkState::Active;  // check valves: Active is open
    double setting = 0.0;                     // pressure valves: the held pressure, Pa
    double openDiameter = 0.0, openLoss = 0.0;  // pressure valves: the fitting they are when open
};

// Water: 1 L is 1 kg; a metre of water column is 9810 Pa.
constexpr double pascalPerMetre = 9810.0;

class pnEpanetModel {
public:
    pnEpanetModel(const pnImportOptions& options, pnImportLog& log) : options_(options), log_(log) {}

    // Reads the model from the text's sections.
    void read(const pnInpText& text);
    // Leaves out the nodes with no path to a reservoir or tank, with their
    // links.
    void dropUnfedNodes();
    // A node whose every regulating valve is gone is held no longer.
    void releaseUnregulatedNodes();

    std::vector<pnModelNode> nodes;
    std::vector<pnModelLink> links;

private:
    int nodeNumber(const char* section, const pnInpRecord& record, size_t field);
    void readOptions();
    void readTimes();
    void readPatterns();
    void readNodes();
    void readStatus();
    std::string linkState(const std::string& id, const std::string& own, bool valve) const;
    void readLinks();
    double patternFactor(const std::string& id, const char* section, const pnInpRecord& record);
    double pipeRoughness(double diameter, double value, const pnInpRecord& record);
    const std::vector<pnInpRecord>& section(const char* key) const { return text_->section(key); }

    const pnImportOptions& options_;
    pnImportLog& log_;
    const pnInpText* text_ = nullptr;
    std::map<std::string, int> nodeIndex_;       // id -> 1-based number
    std::map<std::string, std::string> status_;  // link id -> state at time 0
    std::map<std::string, std::vector<double>> patterns_;

    // Units and options.
    bool us_ = true;
    double flowToKgs_ = 0.0630901964;  // GPM
    double lengthToM_ = 0.3048, diameterToM_ = 0.0254, roughnessToM_ = 0.0003048, headToPa_ = 0.3048 * 9810.0;
    std::string headloss_ = "H-W";
    double demandMultiplier_ = 1.0;
    std::string defaultPattern_ = "1";
    double patternStep_ = 1.0, patternStart_ = 0.0;  // hours
};

// The pressure a node's regulating valve holds is at the valve's `to` end
// for a PRV, at its `from` end for a PSV.
int regulatedEnd(const char* type, int from, int to);

#endif
