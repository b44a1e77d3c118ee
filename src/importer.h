#ifndef KALVEX_IMPORTER_H
#define KALVEX_IMPORTER_H

#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

// Converts an EPANET .inp model into a Kalvex network document for one
// steady state at time 0. Everything the document cannot represent is named
// in a warning, or, where it would change the physics, in an error.
class pnImporter {
public:
    struct Options {
        double roughnessMm = -1.0;        // >= 0: every pipe Darcy-Weisbach with this roughness
        double referenceVelocity = 1.0;   // m/s, for the equivalent roughness of H-W and C-M pipes
        bool lossy = false;               // PBV, FCV and GPV become open pipes instead of errors
        bool resolveValves = false;       // solve for the states of check valves, PRVs and PSVs
    };

    explicit pnImporter(Options options) : options_(options) {}

    // Reads and converts the model; false when it cannot be converted.
    bool convert(std::istream& model);
    void writeDocument(std::ostream& out) const;

    const std::vector<std::string>& errors() const { return errors_; }
    const std::vector<std::string>& warnings() const { return warnings_; }

    // The number written so that atof reads back the same double.
    static std::string number(double value);

private:
    struct Record {  // one data line of a section
        std::vector<std::string> fields;
        int line;
    };
    struct Node {
        std::string id;
        double elevation = 0.0, pressure = 0.0, demand = 0.0;
        const char* type = "UnknownPressure";
        bool hasCoordinates = false;
        double x = 0.0, y = 0.0;
    };
    enum class Valve { None, Check, Pressure };
    enum class State { Active, Open, Closed };
    struct Link {
        std::string id;
        int from = 0, to = 0;  // 1-based node numbers
        double diameter = 0.0, length = 0.0, roughness = 0.0, exponent = 2.0;
        const char* type = "Line";
        Valve valve = Valve::None;
        State state = State::Active;   // check valves: Active is open
        double setting = 0.0;          // pressure valves: the held pressure, Pa
        double openDiameter = 0.0, openLoss = 0.0;  // pressure valves: the fitting they are when open
    };

    void read(std::istream& model);
    void error(const char* section, const Record& record, const std::string& text);
    void warn(const std::string& text);
    bool parseNumber(const char* section, const Record& record, size_t field, double& value);
    int nodeNumber(const char* section, const Record& record, size_t field);
    void readOptions();
    void readTimes();
    void readPatterns();
    void readNodes();
    void readStatus();
    std::string linkState(const std::string& id, const std::string& own, bool valve) const;
    void readLinks();
    void dropUnfedNodes();
    void resolveValveStates();
    bool solveWithStates(std::vector<double>& heads, std::vector<double>& flows, std::string& failure) const;
    void applyStates();
    void releaseUnregulatedNodes();
    double patternFactor(const std::string& id, const char* section, const Record& record);
    double pipeRoughness(double diameter, double value, const Record& record);

    Options options_;
    std::map<std::string, std::vector<Record>> sections_;  // by the section's first four letters
    std::vector<std::string> errors_, warnings_;
    std::vector<Node> nodes_;
    std::vector<Link> links_;
    std::map<std::string, int> nodeIndex_;  // id -> 1-based number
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

#endif
