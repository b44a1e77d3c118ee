#ifndef KALVEX_IMPLAUSIBLE_RESULTS_H
#define KALVEX_IMPLAUSIBLE_RESULTS_H

// Results that a balanced network should not show: negative pressures, a
// pressure-reducing valve that raises the head, a pump driven backwards or
// against more than its shutoff rise, and flow velocities above 10 m/s.

#include "diagnostics/diagnostics.h"
#include "system.h"

// Warns of each; changes nothing.
void pnReportImplausibleResults(const pnSystem& system, pnDiagnostics& diagnostics);

#endif
