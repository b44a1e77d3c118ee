/*
 * Finds the nodes that no chain of lines joins to a held pressure, by merging line ends into
 * disjoint sets and marking each set that contains a holding node. Line direction, type and flow
 * play no part, so a valve or pump joins its ends just as a pipe does.
 */
#include "diagnostics/cut_off_nodes.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "error.h"

namespace {

// Halves the path while climbing: each visited entry is pointed at its grandparent, which shortens
// later lookups.
int findRoot(std::vector<int>& parent, int x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
}

bool holdsPressure(const pnNode& node) { return node.type == ConstantPressure || node.type == RegulatePressure; }

}  // namespace

void pnReportCutOffNodes(const pnSystem& system, pnDiagnostics& diagnostics) {
    const int N = system.nodeCount;
    if (N == 0) return;
    if (std::none_of(system.nodes.begin(), system.nodes.end(), holdsPressure)) {
        diagnostics.aboutDocument("networks without a held pressure",
                                  "the network has no fixed-pressure node: no node is ConstantPressure or "
                                  "RegulatePressure");
        diagnostics.flush();
        return;
    }
    std::vector<int> parent(N + 1);
    std::iota(parent.begin(), parent.end(), 0);
    for (const pnLine& line : system.lines) parent[findRoot(parent, line.from)] = findRoot(parent, line.to);
    std::vector<bool> fed(N + 1, false);
    // Must follow all the merging, since a root marked earlier could be hung under another and its
    // mark lost.
    for (int k = 1; k <= N; ++k)
        if (holdsPressure(system.nodes[k - 1])) fed[findRoot(parent, k)] = true;

    std::vector<int> cutOff;
    double demand = 0.0;
    for (int k = 1; k <= N; ++k)
        if (!fed[findRoot(parent, k)]) {
            cutOff.push_back(k);
            demand += system.nodes[k - 1].demand;
        }
    if (cutOff.empty()) return;
    diagnostics.aboutDocument("cut-off summaries",
                              pnFormat("%zu node%s no path to a fixed-pressure or regulated node; their demand "
                                       "totals %g kg/s",
                                       cutOff.size(), cutOff.size() == 1 ? " has" : "s have", demand));
    for (int k : cutOff)
        diagnostics.aboutNode("cut-off nodes", k, [&] {
            return pnFormat("cut off from every fixed-pressure or regulated node (demand %g kg/s)",
                            system.nodes[k - 1].demand);
        });
    diagnostics.flush();
}
