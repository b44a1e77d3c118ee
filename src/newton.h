#ifndef KALVEX_NEWTON_H
#define KALVEX_NEWTON_H

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "flowlaw.h"
#include "node.h"

class pnSystem;
class pnWorkers;

// Damped Newton on the nodal balances, for networks the plain iteration
// cannot balance. Unknowns: the pressure of every UnknownPressure node and
// the valve flow of every RegulatePressure node (each valve it regulates
// carries that flow). Every flow law is made linear through zero below 1 Pa,
// so the balances are continuous and their Jacobian is exact.
class pnNewton {
public:
    // True when the network is one this method can solve in principle:
    // finite data, positive pump exponents, every valve regulating a
    // RegulatePressure node and every such node regulated, and every
    // connected part fed by a ConstantPressure node.
    static bool structureAllows(const pnSystem& system);

    explicit pnNewton(pnSystem& system);
    // Works on these tables, which may be a copy of a system's. A large
    // network's laws are shared with lawHelpers threads: by default as many
    // as the network and the cores this process has suit.
    static constexpr int suitedHelpers = -1;
    // The helpers suited to a network of this many lines on this process's cores.
    static int suitedLawHelpers(int lineCount);
    pnNewton(std::vector<pnNode>& nodes, std::vector<pnLine>& lines, const pnFluid& fluid,
             int lawHelpers = suitedHelpers);
    // Sets up from loadedNodes and loadedLines, which are read during the
    // construction only, while makeTables, beside it (on a thread of its own
    // for a large network), makes nodes and lines copies of them to work on.
    pnNewton(const std::vector<pnNode>& loadedNodes, const std::vector<pnLine>& loadedLines,
             std::vector<pnNode>& nodes, std::vector<pnLine>& lines, const pnFluid& fluid,
             const std::function<void()>& makeTables, int lawHelpers = suitedHelpers);
    ~pnNewton();
    pnNewton(const pnNewton&) = delete;
    pnNewton& operator=(const pnNewton&) = delete;

    // Solves from the system's current state and leaves the result in it:
    // pressures, supplies of ConstantPressure nodes as their demand, and the
    // flow of every line. Returns the Newton iterations; throws pnError when
    // it cannot balance the network.
    int solve();
    // Makes solve throw Stopped at its next step once *stop is true.
    void stopWhen(const std::atomic<bool>* stop) { stop_ = stop; }
    struct Stopped {};
    // The largest node imbalance (kg/s) at the last evaluation.
    double largestImbalance() const { return largestImbalance_; }

    // The final check of a solution before it is reported: every node's
    // balance recomputed from the reported pressures, demands and flows,
    // independently of the solver's own bookkeeping. Throws the method's
    // failure line, naming the worst node, unless every value is finite and
    // every node whose pressure or valve flow was solved for balances.
    static void checkSolution(const pnSystem& system, int iterations);
    static void checkSolution(const std::vector<pnNode>& nodes, const std::vector<pnLine>& lines,
                              const pnFluid& fluid, int iterations);

    static constexpr int maxIterations = 100;
    static constexpr int maxBacktracks = 40;

private:
    struct Klu;

    // The Jacobian's pattern and its analysis, from the node types and line
    // ends only; gives each line's slots, (f,f) (t,f) (t,t) (f,t) or (f,r)
    // (t,r), 4 per line, -1 for none.
    std::vector<int> buildPattern(const std::vector<pnNode>& nodes, const std::vector<pnLine>& lines);
    bool factorJacobian();
    // Flows, balances and Jacobian at the current unknowns; returns
    // half the sum of squared imbalances.
    double evaluate();
    // The laws of lines first..last-1, into their flows and derivative_.
    void evaluateLaws(int first, int last);
    double unknown(int u) const;
    void setUnknown(int u, double value);
    [[noreturn]] void fail(int iterations) const;
    [[noreturn]] static void failWith(int iterations, double largest, int node);

    int nodeCount() const { return static_cast<int>(nodes_.size()); }
    int lineCount() const { return static_cast<int>(lines_.size()); }
    void stopIfAsked() const {
        if (stop_ && stop_->load(std::memory_order_relaxed)) throw Stopped{};
    }

    std::vector<pnNode>& nodes_;
    std::vector<pnLine>& lines_;
    const pnFluid& fluid_;
    const std::atomic<bool>* stop_ = nullptr;
    std::vector<int> nodeOfUnknown_;  // 1-based node of each unknown
    std::vector<int> unknownOf_;      // per node: its unknown, 0-based, or -1
    std::vector<double> valveFlow_;   // per node: the flow of the valves it regulates
    std::vector<double> balance_;     // per node: imbalance at the last evaluation
    double largestImbalance_ = 0.0;

    // What an evaluation reads of each line, in one array it streams
    // through: its law's constant terms, its ends (1-based), a valve's
    // regulated node (1-based, or 0) and the Jacobian slots it adds to,
    // (f,f) (t,f) (t,t) (f,t) for pipes and pumps, (f,r) (t,r) for valves.
    // A contribution to no entry goes to the slot past the last entry.
    struct LineLayout {
        pnLineTerms terms;
        int from, to, regulator;
        int slots[4];
    };
    std::vector<LineLayout> layout_;
    // Of a large network, the lines' laws are shared out among helper
    // threads; each law's derivative waits here until its line is stamped.
    std::unique_ptr<pnWorkers> workers_;
    std::vector<double> derivative_;

    // The Jacobian in compressed columns, with one more value at the end
    // that takes the contributions to no entry.
    std::vector<int> columnStart_;
    std::vector<int> rowIndex_;
    std::vector<double> jacobian_;
    std::unique_ptr<Klu> klu_;
};

#endif
