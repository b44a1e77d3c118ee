#ifndef KALVEX_CUT_OFF_NODES_H
#define KALVEX_CUT_OFF_NODES_H

// Why a network could not be balanced when part of it is cut off: the
// nodes with no path through the lines to a node whose pressure is held.

#include "diagnostics/diagnostics.h"
#include "system.h"

// Names the cut-off nodes (how many, the first of them, their total
// demand), or says that no node holds a pressure at all; says nothing when
// every node has such a path. Every line end must lie in 1..nodeCount.
void pnReportCutOffNodes(const pnSystem& system, pnDiagnostics& diagnostics);

#endif
