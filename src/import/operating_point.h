#ifndef KALVEX_IMPORT_OPERATING_POINT_H
#define KALVEX_IMPORT_OPERATING_POINT_H

#include <functional>
#include <string>
#include <vector>

#include "epanet_model.h"
#include "kalvex_form.h"

// The operating point of an EPANET model: solved in process with Kalvex's
// own solver, every element is given the state EPANET's status checks give
// it at that solution and written through its operating point there, and
// the model is solved again until no state changes and the point stays.
class pnOperatingPoint {
public:
    pnOperatingPoint(pnEpanetModel& model, pnImportLog& log) : model_(model), log_(log) {}

    // Solves for the states and the operating point and keeps them in the
    // model; names every element written only through its operating point.
    void resolve();

private:
    // Solves the model's Kalvex form; false, with the solver's message, when
    // it has no solution.
    bool solve(std::string& failure);
    bool checkStates();
    bool checkTankLimits(const std::function<double(int)>& head);
    void startingPoint();
    // Closes the pressure valves that EPANET's first trial closes.
    void firstTrial();
    void report(int rounds, bool settled);

    pnEpanetModel& model_;
    pnImportLog& log_;
    std::vector<double> heads_;  // m, of each model node (1-based); NaN where cut off
};

#endif
