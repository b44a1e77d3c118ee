#ifndef KALVEX_IMPORT_OPERATING_POINT_H
#define KALVEX_IMPORT_OPERATING_POINT_H

#include <string>
#include <vector>

#include "epanet_model.h"

// The operating point of an EPANET model: solved in process with Kalvex's
// own solver, every valve is given the state EPANET's status checks give it
// at that solution, and the model is solved again until no state changes.
class pnOperatingPoint {
public:
    pnOperatingPoint(pnEpanetModel& model, pnImportLog& log) : model_(model), log_(log) {}

    // Solves for the states and writes them into the model.
    void resolve();

private:
    bool solveWithStates(std::vector<double>& heads, std::vector<double>& flows, std::string& failure) const;
    void applyStates();

    pnEpanetModel& model_;
    pnImportLog& log_;
};

#endif
