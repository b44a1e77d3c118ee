#include "system.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <tuple>
#include <utility>

#include "error.h"
#include "newton.h"
#include "text_pieces.h"
#include "text_sink.h"
#include "workers.h"
#include "watch.h"

namespace {

// Largest error at which the iteration counts as balanced, kg/s.
constexpr double balanceTolerance = 0.001;
// The plain iteration gives up after this many calls.
constexpr int maxPlainIterations = 1000;
// Entries one elimination of the plain iteration may visit, some seconds of
// work. Its pivot order can fill a network's matrix almost densely; public
// models of real networks visit under 3000 per node and line, so even a
// million-node city stays below.
constexpr std::size_t eliminationWorkLimit = std::size_t{1} << 33;
// The plain iteration gets a team of helper threads, up to maxPlainHelpers
// beside the cores damped Newton takes, on networks of this many nodes once
// it has made plainTeamCalls calls: most networks balance (or fail) within
// a few calls, and there a team costs more than it saves. Its calls follow
// each other within a fraction of a millisecond, so the team watches for
// work through plainWatch rather than sleep between them.
constexpr int plainTeamNodes = 512;
constexpr int plainTeamCalls = 12;
constexpr int maxPlainHelpers = 3;
constexpr std::chrono::microseconds plainWatch{1500};
// Calls on this many lines share the laws with the team: on fewer, handing
// out the chunks costs more than it saves.
constexpr int parallelLawLines = 512;

}  // namespace

pnSystem::pnSystem(std::vector<pnNode> networkNodes, std::vector<pnLine> networkLines)
    : nodes(std::move(networkNodes)), lines(std::move(networkLines)) {
    sizeNodeTables(static_cast<int>(nodes.size()));
    sizeLineTables(static_cast<int>(lines.size()));
}

pnSystem::~pnSystem() = default;
pnSystem::pnSystem(pnSystem&&) = default;

void pnSystem::sizeNodeTables(int n) {
    nodeCount = n;
    matrix.resize(n);
    rowOrder.assign(n, 0);
    rowWeight.assign(n, 0);
    nodeBalance.assign(n, 0.0);
}

void pnSystem::sizeLineTables(int n) {
    lineCount = n;
    lineDrive.assign(n, 0.0);
    lineCoefficient.assign(n, 0.0);
    lineExponent.assign(n, 2.0);
}

void pnSystem::checkLines(const EndText& endText) const {
    for (int i = 1; i <= lineCount; ++i) {
        const pnLine& line = lines[i - 1];
        for (bool isTo : {false, true}) {
            int end = isTo ? line.to : line.from;
            if (end >= 1 && end <= nodeCount) continue;
            const std::string* text = endText ? endText(i, isTo) : nullptr;
            if (text) throw pnError(pnFormat("ERROR: line %d: node %s is not in 1..%d\n", i, text->c_str(), nodeCount));
            throw pnError(pnFormat("ERROR: line %d: node %d is not in 1..%d\n", i, end, nodeCount));
        }
        if (line.isPump() && (line.exponent == 0.0 || !std::isfinite(line.exponent)))
            throw pnError(pnFormat("ERROR: line %d: pump exponent must be a nonzero finite number\n", i));
    }
}

void pnSystem::startIteration() {
    // A node's row and column hold its own entry and one per line end.
    std::vector<std::size_t> entries(nodeCount, 1);
    for (const pnLine& line : lines) {
        ++entries[line.from - 1];
        ++entries[line.to - 1];
    }
    for (int k = 1; k <= nodeCount; ++k) matrix.reserve(k, entries[k - 1]);
    lawTerms.clear();
    lawTerms.reserve(lines.size());
    for (const pnLine& line : lines)
        lawTerms.push_back(lineTerms(fluid, line, nodes[line.from - 1].elevation, nodes[line.to - 1].elevation));
    for (int k = 1; k <= nodeCount; ++k) {
        rowOrder[k - 1] = k;
        rowWeight[k - 1] = 1;
        matrix.rhs(k) = 0.0;
    }
}

void pnSystem::evaluateLaws(int first, int last, int iteration) {
    for (int i = first; i <= last; ++i) {
        pnLine& line = lines[i - 1];
        const int f = line.from, t = line.to;
        double coefficient = 0.0;
        if (line.type == PRVEnd) {
            line.flow += pendingCorrection(t);
        } else if (line.type == PRVStart) {
            line.flow += pendingCorrection(f);
        } else {
            if (line.isPump()) lineExponent[i - 1] = line.exponent;
            pnPlainFlow result = plainLineFlow(fluid, line, lawTerms[i - 1], nodes[f - 1].pressure,
                                               nodes[t - 1].pressure, pendingCorrection(f), pendingCorrection(t),
                                               iteration, lineExponent[i - 1]);
            line.flow = result.flow;
            lineDrive[i - 1] = result.drive;
            coefficient = result.coefficient;
        }
        lineCoefficient[i - 1] = coefficient;
    }
}

double pnSystem::assemble(int iteration) {
    const int N = nodeCount;
    double error = 0.0;
    // The flow laws first, in a loop of their own: they read pressures and
    // pending corrections only, which the stamps leave as they are. Each
    // line writes its own entries only, so a team shares them in chunks.
    if (plainTeam_ && lineCount >= parallelLawLines) {
        const int parts = plainTeam_->size();
        plainTeam_->run(parts, [this, iteration, parts](int part) {
            const auto lines = static_cast<long long>(lineCount);
            evaluateLaws(static_cast<int>(lines * part / parts) + 1, static_cast<int>(lines * (part + 1) / parts),
                         iteration);
        });
    } else {
        evaluateLaws(1, lineCount, iteration);
    }
    // Each stamp goes through the place its entry had in the last call; the
    // places are looked up afresh in a call after the pattern changed.
    const unsigned pattern = matrix.patternVersion();
    if (placedPattern == pattern) {
        stamp<true>();
    } else {
        // The places of the last call are where the search for each begins:
        // fill only moves entries on.
        diagonalSlot.resize(N, -1);
        lineSlots.resize(4 * static_cast<std::size_t>(lineCount), -1);
        stamp<false>();
        // Places looked up while entries were still being created may have moved.
        if (matrix.patternVersion() == pattern) placedPattern = pattern;
    }

    for (int j = 1; j <= N; ++j) {
        int r = rowOrder[j - 1];
        if (nodes[j - 1].type == UnknownPressure) nodes[j - 1].pressure += matrix.rhs(r);
        error = maximum(error, std::fabs(nodeBalance[r - 1]));
        matrix.rhs(r) = nodeBalance[r - 1] * -1.0;
    }

    if (iteration <= 0) {
        // The bubble sort of rows by weight, done as the stable sort it is.
        std::vector<std::pair<int, int>> weighted(N);
        for (int p = 0; p < N; ++p) weighted[p] = {rowWeight[p], rowOrder[p]};
        std::stable_sort(weighted.begin(), weighted.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (int p = 0; p < N; ++p) {
            rowWeight[p] = weighted[p].first;
            rowOrder[p] = weighted[p].second;
        }
    }
    return error;
}

template <bool placed>
void pnSystem::stamp() {
    auto A = [&](int row, int column, int& slot) -> double& {
        if (!placed) slot = matrix.slot(row, column, slot);
        return matrix.entry(row, slot);
    };

    matrix.clearCoefficients();
    for (int j = 1; j <= nodeCount; ++j) {
        pnNode& node = nodes[j - 1];
        int& jj = diagonalSlot[j - 1];
        if (node.type == ConstantPressure) {
            node.demand += pendingCorrection(j);
            A(j, j, jj) = 1.0;
        }
        if (node.type != RegulatePressure) {
            double& diagonal = A(j, j, jj);  // created even where nothing leaks: the pattern stays the same
            if (node.leaks())
                diagonal = diagonal - node.leakCoefficient / std::sqrt((std::fabs(node.pressure) + 1.0) * 100000.0);
        }
        nodeBalance[j - 1] = node.netDemand();
    }

    for (int i = 1; i <= lineCount; ++i) {
        const pnLine& line = lines[i - 1];
        const int f = line.from, t = line.to;
        const pnNode& from = nodes[f - 1];
        const pnNode& to = nodes[t - 1];
        int* slots = &lineSlots[4 * static_cast<std::size_t>(i - 1)];
        int &ff = slots[0], &tf = slots[1], &tt = slots[2], &ft = slots[3];
        const double coefficient = lineCoefficient[i - 1];
        nodeBalance[f - 1] = nodeBalance[f - 1] - line.flow;
        nodeBalance[t - 1] = nodeBalance[t - 1] + line.flow;
        if (line.isValve()) {
            // The valve's flow is the unknown of its regulated end.
            if (from.type == RegulatePressure) {
                A(f, f, ff) = -1.0;
                A(t, f, tf) = +1.0;
            }
            if (to.type == RegulatePressure) {
                A(f, t, ft) = -1.0;
                A(t, t, tt) = +1.0;
            }
        } else {
            // Off-diagonals are assigned, so of two parallel lines the later
            // decides them; diagonals sum both.
            if (to.type == UnknownPressure) {
                A(f, t, ft) = coefficient;
                double& diagonal = A(t, t, tt);
                diagonal = diagonal - coefficient;
                rowWeight[t - 1] += 1;
            }
            if (from.type == UnknownPressure) {
                double& diagonal = A(f, f, ff);
                diagonal = diagonal - coefficient;
                rowWeight[f - 1] += 1;
                A(t, f, tf) = coefficient;
            }
        }
    }
}

pnSystem::Step pnSystem::iterate(int iteration) {
    Step step;
    step.error = assemble(iteration);
    for (int j = 1; j <= nodeCount; ++j) {
        if (!std::isfinite(nodeBalance[j - 1])) {
            step.failure = Failure::NonFinite;
            step.where = j;
            return step;
        }
    }
    int result = matrix.eliminate(rowOrder, eliminationWorkLimit);
    if (result == pnMatrix::workLimitExceeded) {
        step.failure = Failure::TooLarge;
    } else if (result != 0) {
        step.failure = Failure::Singular;
        step.where = result;
    }
    return step;
}

std::string pnSystem::failureMessage(const Step& step, int calls) const {
    switch (step.failure) {
    case Failure::Singular:
        return pnFormat("singular matrix k=%i\n", step.where);
    case Failure::NonFinite:
        return pnFormat("ERROR: node %d: flow balance is not a finite number\n", step.where);
    case Failure::TooLarge:
        return pnFormat("ERROR: call %d: the matrix fills in beyond the work limit of the plain iteration\n", calls);
    case Failure::None:
        break;
    }
    int node = 1;
    while (node < nodeCount && !(std::fabs(nodeBalance[node - 1]) == step.error)) ++node;
    return pnFormat("ERROR: no convergence after %d iterations, largest node imbalance %g kg/s at node %d\n", calls,
                    step.error, node);
}

double pnSystem::runIteration(int iteration) {
    Step step = iterate(iteration);
    if (step.failure != Failure::None) throw pnError(failureMessage(step, iteration + 1));
    return step.error;
}

void pnSystem::eliminateGauss() {
    int singular = matrix.eliminate(rowOrder);
    if (singular != 0) throw pnError(pnFormat("singular matrix k=%i\n", singular));
}

namespace {

// Networks of this many records copy them for damped Newton on a thread of
// their own.
constexpr std::size_t parallelCopyRecords = 4096;
// Reports prepared in memory have at most this many lines (some 25 MB).
constexpr std::size_t maxPreparedLines = std::size_t{1} << 18;
// A prepared report is formatted in pieces of this many lines, taken in turn
// by whichever threads format it; a thread asked to stop ends its piece.
constexpr std::size_t preparedPieceLines = 1024;

// The report's items: every node's print line, then every line's. The
// records are read where they lie, which moving their tables keeps.
pnItemFormat reportFormat(const std::vector<pnNode>& nodes, const std::vector<pnLine>& lines) {
    const pnNode* node = nodes.data();
    const pnLine* line = lines.data();
    const std::size_t nodeCount = nodes.size();
    return [node, line, nodeCount](std::size_t first, std::size_t last, pnTextSink& out) {
        for (std::size_t k = first; k < last; ++k) {
            if (k < nodeCount)
                out.putRecord(node[k]);
            else
                out.putRecord(line[k - nodeCount]);
            out.spill();
        }
    };
}

// Damped Newton from the loaded state, on copies of the nodes and lines, on a
// thread of its own while the plain iteration runs. The thread first decides
// whether the network admits Newton; then Newton sets up from the loaded
// records while they are copied beside it, during the echo. The plain
// iteration waits for the copies before it changes the state (and only the
// state: what Newton's set-up reads stays as loaded). The final check of
// Newton's solution runs there too, and, when asked, the report of that
// solution is formatted there while the plain iteration runs, and by the
// plain iteration's threads too once it has handed over. Destroying it stops
// the thread at Newton's next step.
class ConcurrentNewton {
public:
    explicit ConcurrentNewton(const pnSystem& system)
        : prepare_(system.prepareReport && system.nodes.size() + system.lines.size() <= maxPreparedLines) {
        // The plain iteration waits for the copies: for a large network they
        // are made on a thread of their own from the start.
        if (system.nodes.size() + system.lines.size() >= parallelCopyRecords && pnUsableCores() > 2) {
            try {
                copier_ = pnThread([this, &system] {
                    try {
                        copy(system);
                    } catch (...) {
                        copyError_ = std::current_exception();
                    }
                });
            } catch (const std::system_error&) {
            }
        }
        thread_ = pnThread([this, &system] {
            const pnFluid& fluid = system.fluid;
            try {
                allowed_ = pnNewton::structureAllows(system);
            } catch (...) {
                structureError_ = std::current_exception();
            }
            announce(decided_, [] {});
            if (!allowed_) {
                if (copier_.joinable()) copier_.join();
                announceCopies();
                return;
            }
            try {
                // Newton's tables are freed before the report takes room.
                pnNewton newton(system.nodes, system.lines, nodes_, lines_, fluid, [this, &system] {
                    if (!copier_.joinable()) return copy(system);
                    copier_.join();
                    if (copyError_) std::rethrow_exception(copyError_);
                });
                newton.stopWhen(&stop_);
                iterations_ = newton.solve();
                largestImbalance_ = newton.largestImbalance();
            } catch (...) {
                error_ = std::current_exception();
            }
            // No copy is under way once the copies are announced.
            if (copier_.joinable()) copier_.join();
            announceCopies();
            if (!error_ && prepare_) {
                try {
                    const std::size_t records = nodes_.size() + lines_.size();
                    report_ = std::make_unique<pnTextPieces>(0, records, static_cast<int>(records / preparedPieceLines + 1),
                                                             reportFormat(nodes_, lines_));
                } catch (const std::bad_alloc&) {
                }
            }
            // The solution is final: the report may be formatted while it is checked.
            const bool solved = !error_;
            announce(solved_, [&] { solvedWell_ = solved; });
            if (solved) {
                try {
                    pnNewton::checkSolution(nodes_, lines_, fluid, iterations_);
                } catch (...) {
                    checkError_ = std::current_exception();
                }
            }
            announce(ended_, [] {});
            if (report_ && !checkError_) report_->formatSome(&stop_);
        }, pnThread::Core::NotCreators);
    }
    // Returns once the copies of the nodes and lines are made (or failed),
    // or Newton has found that the network does not admit it.
    void waitForCopies() { waitFor(copiesMade_); }
    // Whether the network admits Newton (as pnNewton::structureAllows
    // decides), or what deciding it threw.
    bool allowed() {
        waitFor(decided_);
        if (structureError_) std::rethrow_exception(structureError_);
        return allowed_;
    }
    ~ConcurrentNewton() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (copier_.joinable()) copier_.join();
    }
    ConcurrentNewton(const ConcurrentNewton&) = delete;
    ConcurrentNewton& operator=(const ConcurrentNewton&) = delete;

    // Waits for the result and moves it into the system, with its report
    // when prepared (formatted with the team's threads as well, when given);
    // returns Newton's iterations and largest imbalance, or throws what solve
    // or the final check of its solution threw.
    std::pair<int, double> takeResult(pnSystem& system, std::unique_ptr<pnTextPieces>& report, pnWorkers* team) {
        waitFor(solved_);
        if (solvedWell_ && report_) {
            if (team)
                team->run(team->size(), [this](int) { report_->formatSome(); });
            else
                report_->formatSome();
        }
        waitFor(ended_);
        thread_.join();
        if (error_) std::rethrow_exception(error_);
        if (checkError_) std::rethrow_exception(checkError_);
        system.nodes = std::move(nodes_);
        system.lines = std::move(lines_);
        report = std::move(report_);
        return {iterations_, largestImbalance_};
    }

private:
    void copy(const pnSystem& system) {
        nodes_ = system.nodes;
        lines_ = system.lines;
        announceCopies();
        for (pnLine& line : lines_) line.flow = 0.0;
    }
    // Lets the plain iteration go on, the copies made or failed.
    void announceCopies() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (copiesMade_) return;
        copiesMade_ = true;
        changed_.notify_all();
    }
    template <class Also>
    void announce(bool& flag, Also also) {
        std::lock_guard<std::mutex> lock(mutex_);
        also();
        flag = true;
        changed_.notify_all();
    }
    void waitFor(const bool& flag) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&flag] { return flag; });
    }

    std::vector<pnNode> nodes_;
    std::vector<pnLine> lines_;
    const bool prepare_;
    std::atomic<bool> stop_{false};
    int iterations_ = 0;
    double largestImbalance_ = 0.0;
    bool allowed_ = false;  // these two read once decided_
    std::exception_ptr structureError_;
    std::exception_ptr error_;       // of the copies or the solve; read once solved_
    std::exception_ptr checkError_;  // of the final check; read once ended_
    std::unique_ptr<pnTextPieces> report_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_: whether Newton is admitted is decided; the copies
    // are made (or failed); the solve has ended, well or not; the final check
    // has ended too.
    bool decided_ = false;
    bool copiesMade_ = false;
    bool solved_ = false;
    bool solvedWell_ = false;
    bool ended_ = false;
    pnThread copier_;  // joined by Newton's thread, or once that has ended
    std::exception_ptr copyError_;
    pnThread thread_;
};

// Networks of this many records write the echo on a thread of their own
// while the plain iteration starts.
constexpr std::size_t parallelStartRecords = 4096;

}  // namespace

int pnSystem::suitedPlainHelpers(bool newtonBeside) const {
    if (nodeCount < plainTeamNodes) return 0;
    const int cores = static_cast<int>(pnUsableCores());
    const int newtonCores = newtonBeside ? 1 + pnNewton::suitedLawHelpers(lineCount) : 0;
    return std::max(0, std::min(maxPlainHelpers, cores - 1 - newtonCores));
}

int pnSystem::analyze(const std::function<void()>& beforePlain) {
    preparedReport_.reset();
    if (nodeCount == 0) {
        if (beforePlain) beforePlain();
        return 0;
    }
    // Where the network admits it, a plain iteration that cannot balance
    // hands over to damped Newton, which starts again from the loaded state.
    // With a second core Newton starts at once, beside the plain iteration.
    // Newton's thread decides first of all whether the network admits it.
    std::unique_ptr<ConcurrentNewton> concurrent;
    const bool concurrently = fallback == Fallback::Concurrent ||
                              (fallback == Fallback::ConcurrentWithTwoCores && pnUsableCores() > 1);
    if (concurrently) {
        try {
            concurrent = std::make_unique<ConcurrentNewton>(*this);
        } catch (const std::system_error&) {
            // No thread to be had: Newton runs after the plain iteration.
        }
    }
    // The plain iteration's set-up reads the records only, as the echo does:
    // the echo is written on a thread of its own meanwhile, the set-up's
    // many small tables made where the loader's freed memory is.
    const bool beside = beforePlain && nodes.size() + lines.size() >= parallelStartRecords && pnUsableCores() > 2;
    pnRunBeside(beforePlain ? beforePlain : [] {}, [this] { startIteration(); }, beside);
    if (concurrent) concurrent->waitForCopies();
    const bool canFallBack = concurrent ? concurrent->allowed() : pnNewton::structureAllows(*this);
    const std::vector<pnNode> loadedNodes = canFallBack && !concurrent ? nodes : std::vector<pnNode>();
    pnPlainWatch watch;

    const bool suited = plainHelpers == suitedHelpers;
    const int helpers = suited ? suitedPlainHelpers(concurrent != nullptr) : plainHelpers;
    for (int call = 0;; ++call) {
        if (helpers > 0 && call == (suited ? plainTeamCalls : 0)) {
            // Off this thread's core: a team that watches beside it on one
            // core would halve its speed until the kernel moved one away.
            plainTeam_ = std::make_unique<pnWorkers>(helpers, plainWatch, pnThread::Core::NotCreators);
        }
        Step step = iterate(call);
        const int calls = call + 1;
        const char* reason = nullptr;
        if (step.failure == Failure::Singular)
            reason = "singular matrix";
        else if (step.failure == Failure::NonFinite)
            reason = "non-finite balance";
        else if (step.failure == Failure::TooLarge)
            reason = "elimination too large";
        else if (!(balanceTolerance < step.error)) {
            plainTeam_.reset();
            outcome = {false, calls, step.error};
            return calls;
        }
        else if (canFallBack && watch.repeats(*this))
            reason = "repeating state";
        else if (canFallBack && watch.stalled(calls, step.error))
            reason = "no progress";
        else if (calls == maxPlainIterations)
            reason = "no convergence";
        if (!reason) continue;
        plainTeam_.reset();  // its threads stop watching while Newton's result is awaited
        if (!canFallBack) throw pnError(failureMessage(step, calls));

        int newtonIterations;
        double newtonImbalance;
        if (concurrent) {
            std::tie(newtonIterations, newtonImbalance) = concurrent->takeResult(*this, preparedReport_, formatters);
        } else {
            nodes = loadedNodes;
            for (pnLine& line : lines) line.flow = 0.0;
            pnNewton newton(*this);
            newtonIterations = newton.solve();
            newtonImbalance = newton.largestImbalance();
            pnNewton::checkSolution(*this, newtonIterations);
        }
        outcome = {true, newtonIterations, newtonImbalance};
        solverNote = pnFormat("WARNING: plain iteration failed (%s at call %d); solved by damped Newton in %d iterations.\n",
                              reason, calls, newtonIterations);
        return calls;
    }
}

void pnSystem::print() const {
    if (preparedReport_)
        preparedReport_->write(stdout);
    else
        pnWriteItems(stdout, nodes.size() + lines.size(), reportFormat(nodes, lines), formatters);
}

void pnSystem::printCoeffMatrix() const {
    std::printf("***** Coeff Matrix ******\n");
    for (int r = 1; r <= nodeCount; ++r) {
        for (int c = 1; c <= nodeCount; ++c) std::printf("%f, ", matrix.value(r, c));
        std::printf("%f, \n", matrix.rhs(r));
    }
    std::printf("*************************\n");
}

void pnSystem::printNodeErrors(const double* errors) const {
    std::printf("***** Node Errors ******\n");
    for (int i = 0; i < nodeCount; ++i) std::printf("%f, ", errors[i]);
    std::printf("\n*************************\n");
}
