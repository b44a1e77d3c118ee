#ifndef KALVEX_IMPORT_EPANET_MODEL_H
#define KALVEX_IMPORT_EPANET_MODEL_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "inp_text.h"

// The EPANET model an .inp text describes, at time 0 and in SI units (Pa,
// m, kg/s): junctions, reservoirs and tanks; pipes, pumps and valves with
// their statuses, settings and speeds after [STATUS] and the controls that
// act at time 0; and the state each element is in.

struct pnImportOptions {
    double roughnessMm = -1.0;        // >= 0: every pipe Darcy-Weisbach with this roughness
    double referenceVelocity = 1.0;   // m/s, for the equivalent roughness of H-W and C-M pipes
    bool lossy = false;               // unresolved: PBV, FCV and GPV become open pipes instead of errors
    bool resolve = true;              // solve for the states and operating point of every element
};

// Water: 1 L is 1 kg; a metre of water column is 9810 Pa.
constexpr double pascalPerMetre = 9810.0;
// The loss coefficient of an open valve that gives none of its own.
constexpr double openValveLoss = 0.1;

struct pnModelNode {
    std::string id;
    bool fixedHead = false;     // reservoir or tank
    double elevation = 0.0;     // m; of a reservoir or tank its water surface
    double demand = 0.0;        // kg/s, negative where drawn
    bool hasCoordinates = false;
    double x = 0.0, y = 0.0;
    // q = emitter * p^emitterExponent (kg/s, p in Pa), drawn.
    double emitter = 0.0, emitterExponent = 0.5;
    // A tank at its highest level takes no water, at its lowest gives none.
    bool full = false, empty = false;
    double pressure = 0.0;      // Pa, at the operating point
    // Pressure-driven demand: the share of the full demand drawn.
    enum class Supply { Full, Partial, None } supply = Supply::Full;
};

// A Fitting is a pipe's minor loss, its loss coefficient the setting.
enum class pnLinkKind { Pipe, CheckPipe, Fitting, Pump, PRV, PSV, FCV, PBV, TCV, GPV };
// Pipes and pumps are Active when open. A valve is Active when it regulates,
// Open when it is a fitting of its own loss.
enum class pnLinkState { Active, Open, Closed };

struct pnModelLink {
    std::string id;
    int from = 0, to = 0;  // 1-based node numbers
    pnLinkKind kind = pnLinkKind::Pipe;
    pnLinkState state = pnLinkState::Active;
    bool fixedStatus = false;  // a valve set OPEN or CLOSED: never regulates
    double diameter = 0.0, length = 0.0, roughness = 0.0;  // m; valves: diameter only
    double openLoss = 0.0;   // valves: loss coefficient when open
    // PRV, PSV, PBV: Pa; FCV: kg/s; TCV, Fitting: loss coefficient.
    double setting = 0.0;
    // Pumps: H = s^2 shutoff - ... through flow s * noRiseFlow at no rise
    // (Pa, kg/s) at speed s; or, with power > 0, the rise power / flow (W);
    // or, with a curve, the rise its points give.
    double shutoff = 0.0, noRiseFlow = 0.0, exponent = 2.0, speed = 1.0, power = 0.0;
    // Pumps: rise, GPVs: head loss, by flow: (kg/s, Pa) joined by straight
    // lines, the end segments extended.
    std::vector<std::pair<double, double>> curve;
    // Pumps: the flow EPANET starts from at speed 1 (kg/s): 1 cfs for a
    // constant-power pump, else its head curve's design point.
    double designFlow = 0.0;
    double flow = 0.0;  // kg/s, at the operating point
    // Closed while it would fill a full tank or drain an empty one.
    bool atTankLimit = false;
};

class pnEpanetModel {
public:
    pnEpanetModel(const pnImportOptions& options, pnImportLog& log) : options_(options), log_(log) {}

    // Reads the model from the text's sections.
    void read(const pnInpText& text);

    // Pressure-driven demand ([OPTIONS] DEMAND MODEL PDA), Pa; the demands
    // are then the full demands.
    bool pressureDriven = false;
    double minimumPressure = 0.0, requiredPressure = 0.1 * pascalPerMetre, pressureExponent = 0.5;

    std::vector<pnModelNode> nodes;
    std::vector<pnModelLink> links;

private:
    int nodeNumber(const char* section, const pnInpRecord& record, size_t field);
    void readOptions();
    void readTimes();
    void readPatterns();
    void readNodes();
    void readEmitters();
    void readStatus();
    void readPipes();
    void readPumps();
    void readValves();
    bool addLink(const char* section, const pnInpRecord& record, pnModelLink link);
    double patternFactor(const std::string& id, const char* section, const pnInpRecord& record);
    double pipeRoughness(double diameter, double value);
    const std::vector<pnInpRecord>& section(const char* key) const { return text_->section(key); }

    // A link's status at time 0: its own, then [STATUS], then the controls
    // that act at time 0: OPEN, CLOSED, or a number (a pump's speed, a
    // valve's setting).
    std::string statusOf(const std::string& id, const std::string& own) const;

    const pnImportOptions& options_;
    pnImportLog& log_;
    const pnInpText* text_ = nullptr;
    std::map<std::string, int> nodeIndex_;  // id -> 1-based number
    std::map<std::string, int> linkIndex_;  // id -> 0-based index in links
    std::map<std::string, std::string> status_;  // link id -> status at time 0, upper case
    std::map<std::string, std::vector<double>> patterns_;
    std::map<std::string, std::vector<std::pair<double, double>>> curves_;
    int closedLinks_ = 0;

    // Units and options.
    bool us_ = true;
    double flowToKgs_ = 0.0630901964;  // GPM
    double lengthToM_ = 0.3048, diameterToM_ = 0.0254, roughnessToM_ = 0.0003048, headToPa_ = 0.3048 * 9810.0;
    double pressureToPa_ = 0.0;  // psi or m
    double powerToHp_ = 1.0;     // hp or kW
    std::string headloss_ = "H-W";
    double demandMultiplier_ = 1.0, emitterExponent_ = 0.5;
    std::string defaultPattern_ = "1";
    double patternStep_ = 1.0, patternStart_ = 0.0;  // hours
};

#endif
