#ifndef KALVEX_SYSTEM_H
#define KALVEX_SYSTEM_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "flowlaw.h"
#include "line.h"
#include "matrix.h"
#include "node.h"
#include "text_pieces.h"

class pnWorkers;

// The whole network: its nodes and lines, the fluid, and the plain nodal
// iteration's persistent tables. Node k is nodes[k-1], line i is lines[i-1].
class pnSystem {
public:
    // The network of the given records (a loaded document's, or built in
    // memory); nothing is printed.
    pnSystem(std::vector<pnNode> networkNodes, std::vector<pnLine> networkLines);
    ~pnSystem();
    pnSystem(pnSystem&&);

    // Every line's ends lie in 1..nodeCount and every pump's exponent is a
    // nonzero finite number; throws the first offence. endText, when given,
    // names an end by its document text where the record cannot hold it
    // (digits beyond the range of int), and gives nullptr for the others.
    using EndText = std::function<const std::string*(int line, bool isTo)>;
    void checkLines(const EndText& endText = nullptr) const;

    // Brings the network to balance; returns the number of plain iteration
    // calls. Throws pnError when no method balances it. When damped Newton
    // had to take over, solverNote is the line that says so. beforePlain,
    // when given, runs once before the plain iteration changes the records
    // (or analyze returns), once damped Newton has started beside it.
    int analyze(const std::function<void()>& beforePlain = nullptr);
    std::string solverNote;
    // How analyze balanced the network: by damped Newton or not, the
    // iterations of that method and the largest node imbalance (kg/s) of the
    // state it left.
    struct Outcome {
        bool byNewton = false;
        int iterations = 0;
        double largestImbalance = 0.0;
    };
    Outcome outcome;
    // Whether damped Newton runs beside the plain iteration on a thread of
    // its own (by default where the process may run on a second core); the
    // result is the same either way.
    enum class Fallback { Sequential, Concurrent, ConcurrentWithTwoCores };
    Fallback fallback = Fallback::ConcurrentWithTwoCores;
    // Whether damped Newton on its own thread, once its solution is checked,
    // formats the report of it while the plain iteration still runs, for
    // print to write should that solution be the one reported.
    bool prepareReport = false;
    // Threads that share the formatting of the report with the one that
    // writes it, when given.
    pnWorkers* formatters = nullptr;
    // Helper threads that share the plain iteration's work, made by analyze:
    // by default (suitedHelpers) as many as the network and the cores the
    // process may spare suit, once the iteration runs long; otherwise this
    // many from the first call. The result is the same either way.
    static constexpr int suitedHelpers = -1;
    int plainHelpers = suitedHelpers;
    // Writes the report: every node's and then every line's print line.
    void print() const;

    // The plain iteration. startIteration sets the identity pivot order,
    // unit weights and zero pending corrections; assemble is one call up to
    // the solve (corrections applied, flows, balances, matrix, pivot order on
    // the first call) and returns the largest node imbalance; runIteration is
    // the whole call and throws on a non-finite balance or a singular matrix.
    void startIteration();
    double assemble(int iteration);
    double runIteration(int iteration);
    const std::vector<double>& balances() const { return nodeBalance; }
    void eliminateGauss();

    // Return b only when it is strictly smaller (greater) than a: ties and
    // NaN on either side give a.
    static double minimum(double a, double b) { return a > b ? b : a; }
    static double maximum(double a, double b) { return a < b ? b : a; }

    void printCoeffMatrix() const;
    void printNodeErrors(const double* errors) const;

    std::vector<pnNode> nodes;
    std::vector<pnLine> lines;
    int nodeCount = 0;
    int lineCount = 0;
    pnFluid fluid;
    pnMatrix matrix;
    std::vector<int> rowOrder;   // rowOrder[p-1]: stored row that pivots column p
    std::vector<int> rowWeight;  // pivot-order weights, read by the first call only

private:
    enum class Failure { None, Singular, NonFinite, TooLarge };
    struct Step {
        double error = 0.0;
        Failure failure = Failure::None;
        int where = 0;  // singular: k + 1 of the failing column; non-finite: node
    };

    int suitedPlainHelpers(bool newtonBeside) const;
    // The laws of lines first..last, each writing its own entries only.
    void evaluateLaws(int first, int last, int iteration);
    // While analyze runs the plain iteration, when it has a team.
    std::unique_ptr<pnWorkers> plainTeam_;
    void sizeNodeTables(int n);
    void sizeLineTables(int n);
    Step iterate(int iteration);
    double pendingCorrection(int node) const { return matrix.rhs(rowOrder[node - 1]); }
    std::string failureMessage(const Step& step, int calls) const;
    // Assembly's stamps of the nodes and the lines (their laws evaluated
    // before), through the places of the last call or looked up afresh.
    template <bool placed>
    void stamp();

    // Where assembly finds its entries in the matrix rows: each node's
    // diagonal, and per line (f,f) (t,f) (t,t) (f,t); valid for the pattern
    // placedPattern.
    std::vector<int> diagonalSlot;
    std::vector<int> lineSlots;
    unsigned placedPattern = ~0u;
    std::vector<pnLineTerms> lawTerms;  // per line: its law's constant terms
    std::vector<double> nodeBalance;
    std::vector<double> lineDrive;        // per line: the static drive its law worked with
    std::vector<double> lineCoefficient;  // of the call under way: the conductance each line stamps
    std::vector<double> lineExponent;
    std::unique_ptr<pnTextPieces> preparedReport_;  // the report of the current state, when prepared
};

#endif
