#include "newton.h"

#include <klu.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "error.h"
#include "flowlaw.h"
#include "system.h"
#include "workers.h"

namespace {

constexpr double balanceTolerance = 0.001;  // kg/s, as in the plain iteration
// Sufficient decrease of the line search. Smaller values accept steps that
// only mirror a near-zero flow and creep for dozens of iterations.
constexpr double sigma = 0.25;
// Networks of this many lines share their laws among helper threads, up to
// maxLawHelpers of them, leaving a core to the plain iteration: below it,
// handing the parts out costs more than it saves.
constexpr int parallelLawLines = 2000;
constexpr unsigned maxLawHelpers = 3;
// Networks of this many lines make their tables and their laws' constant
// terms on a thread of their own while the Jacobian's pattern is analysed.
constexpr int parallelSetUpLines = 2000;

bool hasConductance(const pnLine& line) {
    if (line.isValve()) return true;
    if (line.isPump()) return line.length != 0.0;
    return line.diameter != 0.0;
}

int regulatedNode(const pnLine& line) {
    if (line.type == PRVEnd) return line.to;
    if (line.type == PRVStart) return line.from;
    return 0;
}

// The larger of a running largest imbalance and |balance|: a NaN is never
// balanced, so the first NaN stays the largest whatever follows.
double largerImbalance(double largest, double balance) {
    if (std::isnan(largest)) return largest;
    double size = std::fabs(balance);
    return size <= largest ? largest : size;
}

// The node named for the largest imbalance: the first that has it.
int nodeOfImbalance(const std::vector<double>& balances, double largest) {
    for (std::size_t j = 0; j < balances.size(); ++j) {
        double size = std::fabs(balances[j]);
        if (size == largest || (std::isnan(size) && std::isnan(largest))) return static_cast<int>(j) + 1;
    }
    return 1;
}

int findRoot(std::vector<int>& parent, int x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
}

}  // namespace

struct pnNewton::Klu {
    klu_common common;
    klu_symbolic* symbolic = nullptr;
    klu_numeric* numeric = nullptr;
    Klu() { klu_defaults(&common); }
    ~Klu() {
        if (numeric) klu_free_numeric(&numeric, &common);
        if (symbolic) klu_free_symbolic(&symbolic, &common);
    }
};

bool pnNewton::structureAllows(const pnSystem& system) {
    const int N = system.nodeCount;
    std::vector<bool> regulated(N + 1, false);
    for (const pnNode& node : system.nodes)
        if (!std::isfinite(node.pressure) || !std::isfinite(node.elevation) || !std::isfinite(node.demand))
            return false;
    for (const pnLine& line : system.lines) {
        if (line.isValve()) {
            int r = regulatedNode(line);
            if (system.nodes[r - 1].type != RegulatePressure) return false;
            regulated[r] = true;
            continue;
        }
        if (!std::isfinite(line.diameter) || !std::isfinite(line.length)) return false;
        if (lawOf(line) == pnLaw::Friction && !std::isfinite(line.roughness)) return false;
        if (line.isPump() && !(std::isfinite(line.exponent) && line.exponent > 0.0)) return false;
    }
    for (int j = 1; j <= N; ++j)
        if (system.nodes[j - 1].type == RegulatePressure && !regulated[j]) return false;

    std::vector<int> parent(N + 1);
    std::iota(parent.begin(), parent.end(), 0);
    for (const pnLine& line : system.lines)
        if (hasConductance(line)) parent[findRoot(parent, line.from)] = findRoot(parent, line.to);
    std::vector<bool> fed(N + 1, false);
    for (int j = 1; j <= N; ++j)
        if (system.nodes[j - 1].type == ConstantPressure) fed[findRoot(parent, j)] = true;
    for (int j = 1; j <= N; ++j)
        if (!fed[findRoot(parent, j)]) return false;
    return true;
}

int pnNewton::suitedLawHelpers(int lineCount) {
    const unsigned cores = pnUsableCores();
    return lineCount >= parallelLawLines && cores > 3 ? static_cast<int>(std::min(maxLawHelpers, cores - 2)) : 0;
}

pnNewton::pnNewton(pnSystem& system) : pnNewton(system.nodes, system.lines, system.fluid) {}

pnNewton::pnNewton(std::vector<pnNode>& nodes, std::vector<pnLine>& lines, const pnFluid& fluid, int lawHelpers)
    : pnNewton(nodes, lines, nodes, lines, fluid, nullptr, lawHelpers) {}

pnNewton::pnNewton(const std::vector<pnNode>& loadedNodes, const std::vector<pnLine>& loadedLines,
                   std::vector<pnNode>& nodes, std::vector<pnLine>& lines, const pnFluid& fluid,
                   const std::function<void()>& makeTables, int lawHelpers)
    : nodes_(nodes), lines_(lines), fluid_(fluid), klu_(std::make_unique<Klu>()) {
    const int N = static_cast<int>(loadedNodes.size());
    const int lineCount = static_cast<int>(loadedLines.size());
    if (lawHelpers == suitedHelpers) lawHelpers = suitedLawHelpers(lineCount);
    // The tables, the laws' constant terms and the helpers need nothing of
    // the pattern: they are made beside it.
    auto tables = [&] {
        if (makeTables) makeTables();
        valveFlow_.assign(N + 1, 0.0);
        balance_.assign(N + 1, 0.0);
        derivative_.assign(lineCount, 0.0);
        layout_.reserve(lineCount);
        for (const pnLine& line : loadedLines)
            layout_.push_back({lineTerms(fluid_, line, loadedNodes[line.from - 1].elevation,
                                         loadedNodes[line.to - 1].elevation),
                               line.from, line.to, regulatedNode(line), {-1, -1, -1, -1}});
        if (lawHelpers > 0) workers_ = std::make_unique<pnWorkers>(lawHelpers);
    };
    // Without a thread to be had, the tables first: the copies they make are awaited.
    std::vector<int> slots;
    pnRunBeside(tables,
                [&] {
                    unknownOf_.assign(N + 1, -1);
                    for (int j = 1; j <= N; ++j) {
                        if (loadedNodes[j - 1].type == ConstantPressure) continue;
                        unknownOf_[j] = static_cast<int>(nodeOfUnknown_.size());
                        nodeOfUnknown_.push_back(j);
                    }
                    slots = buildPattern(loadedNodes, loadedLines);
                },
                lineCount >= parallelSetUpLines && pnUsableCores() > 2);
    // A contribution to no entry goes to the slot past the last entry.
    const int noEntry = static_cast<int>(rowIndex_.size());
    for (int i = 0; i < lineCount; ++i)
        for (int k = 0; k < 4; ++k) {
            const int slot = slots[4 * static_cast<std::size_t>(i) + k];
            layout_[i].slots[k] = slot < 0 ? noEntry : slot;
        }
}

pnNewton::~pnNewton() = default;

std::vector<int> pnNewton::buildPattern(const std::vector<pnNode>& nodes, const std::vector<pnLine>& lines) {
    const int n = static_cast<int>(nodeOfUnknown_.size());
    const int lineCount = static_cast<int>(lines.size());
    // Visits (column, row, contribution) for every entry any line stamps,
    // contributions numbered 4 * line + k, and then each diagonal (-1).
    auto forEachEntry = [&](auto&& visit) {
        for (int i = 0; i < lineCount; ++i) {
            const pnLine& line = lines[i];
            const int regulator = regulatedNode(line);
            // Every node with an unknown has a row; only pressures that are
            // unknown have a column of their own.
            const int f = unknownOf_[line.from], t = unknownOf_[line.to];
            auto add = [&](int row, int column, int k) {
                if (row >= 0 && column >= 0) visit(column, row, 4 * i + k);
            };
            if (regulator) {
                const int r = unknownOf_[regulator];
                add(f, r, 0);
                add(t, r, 1);
            } else {
                const int fColumn = nodes[line.from - 1].type == UnknownPressure ? f : -1;
                const int tColumn = nodes[line.to - 1].type == UnknownPressure ? t : -1;
                add(f, fColumn, 0);
                add(t, fColumn, 1);
                add(t, tColumn, 2);
                add(f, tColumn, 3);
            }
        }
        for (int u = 0; u < n; ++u) visit(u, u, -1);
    };
    // The entries by column (a counting sort), then each column's by row.
    std::vector<int> start(static_cast<std::size_t>(n) + 1, 0);
    forEachEntry([&](int column, int, int) { ++start[column + 1]; });
    for (int u = 0; u < n; ++u) start[u + 1] += start[u];
    struct Entry {
        int row, contribution;
    };
    std::vector<Entry> entries(static_cast<std::size_t>(start[n]));
    std::vector<int> next(start.begin(), start.end() - 1);
    forEachEntry([&](int column, int row, int contribution) { entries[next[column]++] = {row, contribution}; });
    next = std::vector<int>();

    std::vector<int> slots(4 * static_cast<std::size_t>(lineCount), -1);
    columnStart_.assign(n + 1, 0);
    rowIndex_.clear();
    rowIndex_.reserve(entries.size());
    for (int column = 0; column < n; ++column) {
        const auto first = entries.begin() + start[column], last = entries.begin() + start[column + 1];
        std::sort(first, last, [](const Entry& a, const Entry& b) { return a.row < b.row; });
        int previousRow = -1;
        for (auto e = first; e != last; ++e) {
            if (e->row != previousRow) {
                rowIndex_.push_back(e->row);
                previousRow = e->row;
            }
            if (e->contribution >= 0) slots[e->contribution] = static_cast<int>(rowIndex_.size()) - 1;
        }
        columnStart_[column + 1] = static_cast<int>(rowIndex_.size());
    }
    jacobian_.assign(rowIndex_.size() + 1, 0.0);
    if (n > 0)
        klu_->symbolic = klu_analyze(n, columnStart_.data(), rowIndex_.data(), &klu_->common);
    return slots;
}

// LU of the current Jacobian. The pivot sequence of the first factorisation
// is reused while it stays sound, and chosen anew otherwise.
bool pnNewton::factorJacobian() {
    klu_common& common = klu_->common;
    if (!klu_->symbolic) return false;
    if (klu_->numeric) {
        if (klu_refactor(columnStart_.data(), rowIndex_.data(), jacobian_.data(), klu_->symbolic, klu_->numeric,
                         &common) &&
            common.status == KLU_OK && klu_rcond(klu_->symbolic, klu_->numeric, &common) &&
            common.rcond > 1e-12)
            return true;
        klu_free_numeric(&klu_->numeric, &common);
    }
    klu_->numeric = klu_factor(columnStart_.data(), rowIndex_.data(), jacobian_.data(), klu_->symbolic, &common);
    return klu_->numeric && common.status == KLU_OK;
}

double pnNewton::unknown(int u) const {
    int j = nodeOfUnknown_[u];
    const pnNode& node = nodes_[j - 1];
    return node.type == UnknownPressure ? node.pressure : valveFlow_[j];
}

void pnNewton::setUnknown(int u, double value) {
    int j = nodeOfUnknown_[u];
    pnNode& node = nodes_[j - 1];
    if (node.type == UnknownPressure)
        node.pressure = value;
    else
        valveFlow_[j] = value;
}

double pnNewton::evaluate() {
    const int N = nodeCount();
    for (int j = 1; j <= N; ++j) {
        const pnNode& node = nodes_[j - 1];
        balance_[j] = node.type == ConstantPressure ? 0.0 : node.netDemand();
    }
    if (workers_) {
        const int lines = lineCount(), parts = 2 * workers_->size();
        workers_->run(parts, [&](int part) {
            evaluateLaws(static_cast<int>(static_cast<long long>(lines) * part / parts),
                         static_cast<int>(static_cast<long long>(lines) * (part + 1) / parts));
        });
    } else {
        evaluateLaws(0, lineCount());
    }
    std::fill(jacobian_.begin(), jacobian_.end(), 0.0);
    double* jacobian = jacobian_.data();
    for (int i = 0; i < lineCount(); ++i) {
        const LineLayout& ends = layout_[i];
        double flow;
        if (ends.regulator) {
            flow = valveFlow_[ends.regulator];
            jacobian[ends.slots[0]] += -1.0;
            jacobian[ends.slots[1]] += +1.0;
        } else {
            flow = lines_[i].flow;
            double c = derivative_[i];
            jacobian[ends.slots[0]] += -c;
            jacobian[ends.slots[1]] += +c;
            jacobian[ends.slots[2]] += -c;
            jacobian[ends.slots[3]] += +c;
        }
        lines_[i].flow = flow;
        balance_[ends.from] = balance_[ends.from] - flow;
        balance_[ends.to] = balance_[ends.to] + flow;
    }
    // A fixed-pressure node supplies whatever its lines carry away; only a
    // sum that is not a number stays as its imbalance.
    double squares = 0.0;
    largestImbalance_ = 0.0;
    for (int j = 1; j <= N; ++j) {
        pnNode& node = nodes_[j - 1];
        if (node.type == ConstantPressure) {
            double sum = balance_[j];
            node.demand = 0.0 - sum;
            balance_[j] = std::isfinite(sum) ? 0.0 : sum;
        }
        largestImbalance_ = largerImbalance(largestImbalance_, balance_[j]);
        squares += balance_[j] * balance_[j];
    }
    return 0.5 * squares;
}

// Each pipe's and pump's flow (into its record) and derivative at the
// current pressures, for lines first..last-1.
void pnNewton::evaluateLaws(int first, int last) {
    for (int i = first; i < last; ++i) {
        const LineLayout& ends = layout_[i];
        if (ends.regulator) continue;
        pnNewtonFlow result =
            newtonLineFlow(fluid_, lines_[i], ends.terms, nodes_[ends.from - 1].pressure, nodes_[ends.to - 1].pressure);
        lines_[i].flow = result.flow;
        derivative_[i] = result.derivative;
    }
}

void pnNewton::fail(int iterations) const {
    std::vector<double> balances(balance_.begin() + 1, balance_.end());
    failWith(iterations, largestImbalance_, nodeOfImbalance(balances, largestImbalance_));
}

void pnNewton::failWith(int iterations, double largest, int node) {
    throw pnError(pnFormat(
        "ERROR: no convergence: damped Newton stopped after %d iterations, largest node imbalance %g kg/s at node %d\n",
        iterations, largest, node));
}

void pnNewton::checkSolution(const pnSystem& system, int iterations) {
    checkSolution(system.nodes, system.lines, system.fluid, iterations);
}

void pnNewton::checkSolution(const std::vector<pnNode>& nodes, const std::vector<pnLine>& lines, const pnFluid& fluid,
                             int iterations) {
    // Two balances per node, both from the reported values: one with every
    // line's reported flow, one with each pipe's and pump's flow recomputed
    // by its law from the reported pressures. A value that is not finite
    // makes its node's balances NaN or infinite.
    const int N = static_cast<int>(nodes.size());
    std::vector<double> reported(N), recomputed(N);
    for (int j = 0; j < N; ++j) {
        const pnNode& node = nodes[j];
        reported[j] = node.netDemand();
        recomputed[j] = reported[j];
    }
    for (const pnLine& line : lines) {
        double flow = line.flow;
        if (!line.isValve()) {
            const pnNode& from = nodes[line.from - 1];
            const pnNode& to = nodes[line.to - 1];
            flow = newtonLineFlow(fluid, line, from.pressure, to.pressure, from.elevation, to.elevation).flow;
        }
        reported[line.from - 1] = reported[line.from - 1] - line.flow;
        reported[line.to - 1] = reported[line.to - 1] + line.flow;
        recomputed[line.from - 1] = recomputed[line.from - 1] - flow;
        recomputed[line.to - 1] = recomputed[line.to - 1] + flow;
    }
    // A node held at constant pressure supplies what it must: only a value
    // that is not finite counts against it.
    std::vector<double> imbalance(N);
    double largest = 0.0;
    for (int j = 0; j < N; ++j) {
        double worse = largerImbalance(std::fabs(reported[j]), recomputed[j]);
        if (nodes[j].type == ConstantPressure && std::isfinite(worse)) worse = 0.0;
        imbalance[j] = worse;
        largest = largerImbalance(largest, worse);
    }
    if (!(largest <= balanceTolerance)) failWith(iterations, largest, nodeOfImbalance(imbalance, largest));
}

int pnNewton::solve() {
    const int n = static_cast<int>(nodeOfUnknown_.size());
    double merit = evaluate();
    if (!std::isfinite(largestImbalance_)) fail(0);
    std::vector<double> start(n), direction(n);
    int iterations = 0;
    while (largestImbalance_ > balanceTolerance) {
        stopIfAsked();
        if (iterations == maxIterations) fail(iterations);
        if (!factorJacobian()) fail(iterations);
        for (int u = 0; u < n; ++u) {
            start[u] = unknown(u);
            direction[u] = -balance_[nodeOfUnknown_[u]];
        }
        klu_solve(klu_->symbolic, klu_->numeric, n, 1, direction.data(), &klu_->common);

        // Backtracking on merit = 1/2 sum of squared imbalances, with a
        // quadratic model of the merit along the step.
        const double startMerit = merit;
        double alpha = 1.0;
        for (int backtracks = 0;; ++backtracks) {
            stopIfAsked();
            for (int u = 0; u < n; ++u) setUnknown(u, start[u] + alpha * direction[u]);
            merit = evaluate();
            if (largestImbalance_ <= balanceTolerance || merit <= (1.0 - 2.0 * sigma * alpha) * startMerit) break;
            if (backtracks == maxBacktracks) {
                for (int u = 0; u < n; ++u) setUnknown(u, start[u]);
                evaluate();
                fail(iterations);
            }
            if (std::isfinite(merit))
                alpha = std::min(0.5 * alpha, std::max(0.1 * alpha, startMerit * alpha * alpha /
                                                                       (merit - startMerit + 2.0 * startMerit * alpha)));
            else
                alpha = 0.1 * alpha;
        }
        ++iterations;
    }
    return iterations;
}
