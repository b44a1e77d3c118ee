#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dense_elimination.h"
#include "matrix.h"

namespace {

using Rows = std::vector<std::vector<double>>;  // (coefficients | right-hand side)

pnMatrix makeMatrix(const Rows& rows) {
    pnMatrix m;
    int n = static_cast<int>(rows.size());
    m.resize(n);
    for (int r = 1; r <= n; ++r) {
        for (int c = 1; c <= n; ++c)
            if (rows[r - 1][c - 1] != 0.0 || std::signbit(rows[r - 1][c - 1])) m.at(r, c) = rows[r - 1][c - 1];
        m.rhs(r) = rows[r - 1][n];
    }
    return m;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }
bool sameValue(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

struct SolveCase {
    const char* name;
    Rows rows;
    std::vector<int> order;
    int result;                    // 0, or the singular stop's number
    std::vector<int> finalOrder;
    std::vector<double> solution;  // unknown j, read through the final order
};

TEST(Elimination, WorkedCases) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    SolveCase cases[] = {
        {"no exchange", {{2, 1, 3}, {1, 3, 5}}, {1, 2}, 0, {1, 2}, {0.8, 1.4}},
        {"zero pivot exchanges", {{0, 1, 2}, {1, 1, 3}}, {1, 2}, 0, {2, 1}, {1, 2}},
        {"exchange after step 1", {{1, 2, 3, 14}, {2, 4, 1, 13}, {1, 1, 1, 6}}, {1, 2, 3}, 0, {1, 3, 2}, {1, 2, 3}},
        {"given start order", {{1, 2, 3, 14}, {2, 4, 1, 13}, {1, 1, 1, 6}}, {3, 1, 2}, 0, {3, 1, 2}, {1, 2, 3}},
        {"first column zero", {{0, 1, 1}, {0, 2, 1}}, {1, 2}, 2, {1, 2}, {}},
        {"second column zero below", {{1, 1, 1, 1}, {2, 2, 1, 1}, {3, 3, 1, 1}}, {1, 2, 3}, 3, {1, 2, 3}, {}},
        {"identical rows", {{1, 2, 3}, {1, 2, 3}}, {1, 2}, 3, {1, 2}, {}},
        {"single unknown", {{4, 8}}, {1}, 0, {1}, {2}},
        {"single zero pivot", {{0, 8}}, {1}, 2, {1}, {}},
        {"negative zero pivot", {{-0.0, 1, 2}, {1, 1, 3}}, {1, 2}, 0, {2, 1}, {1, 2}},
    };
    for (const SolveCase& c : cases) {
        SCOPED_TRACE(c.name);
        pnMatrix m = makeMatrix(c.rows);
        std::vector<int> order = c.order;
        EXPECT_EQ(m.eliminate(order), c.result);
        EXPECT_EQ(order, c.finalOrder);
        for (size_t j = 0; j < c.solution.size(); ++j) EXPECT_DOUBLE_EQ(m.rhs(order[j]), c.solution[j]);
    }

    // A zero pivot takes a NaN row below it as its replacement.
    pnMatrix m = makeMatrix({{0, 1, 1}, {nan, 1, 1}});
    std::vector<int> order = {1, 2};
    EXPECT_EQ(m.eliminate(order), 0);
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

TEST(Elimination, ResolvingWithTheLeftOrderNeedsNoExchange) {
    Rows rows = {{1, 2, 3, 14}, {2, 4, 1, 13}, {1, 1, 1, 6}};
    pnMatrix m = makeMatrix(rows);
    std::vector<int> order = {1, 2, 3};
    m.eliminate(order);
    std::vector<int> left = order;
    pnMatrix again = makeMatrix(rows);
    again.eliminate(order);
    EXPECT_EQ(order, left);
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(again.rhs(order[j - 1]), m.rhs(left[j - 1]));
}

// The first elimination packs the entries left of each pivot; the pattern
// it leaves must be whole again, so that the next elimination of the same
// matrix finds every entry in place (it creates none) and repeats the bits.
// After a singular stop the packed entries come back when the matrix is
// written to again, and places looked up before are void.
TEST(Elimination, TheFirstEliminationLeavesItsWholePattern) {
    Rows rows = {{4, 1, 0, 0, 1, 1}, {1, 4, 1, 0, 0, 2}, {0, 1, 4, 1, 0, 3}, {0, 0, 1, 4, 1, 4}, {1, 0, 0, 1, 4, 5}};
    std::vector<int> start = {5, 1, 2, 3, 4};
    pnMatrix m = makeMatrix(rows);
    std::vector<int> order = start;
    ASSERT_EQ(m.eliminate(order), 0);
    const std::size_t stored = m.storedEntries();
    const unsigned pattern = m.patternVersion();
    std::vector<double> first;
    for (int j = 1; j <= 5; ++j) first.push_back(m.rhs(order[j - 1]));
    for (int r = 1; r <= 5; ++r) {
        m.clearCoefficients(r);
        for (int c = 1; c <= 5; ++c) {
            if (rows[r - 1][c - 1] != 0.0) m.at(r, c) = rows[r - 1][c - 1];
        }
        m.rhs(r) = rows[r - 1][5];
    }
    order = start;
    ASSERT_EQ(m.eliminate(order), 0);
    EXPECT_EQ(m.patternVersion(), pattern);
    EXPECT_EQ(m.storedEntries(), stored);
    for (int j = 1; j <= 5; ++j) EXPECT_TRUE(sameBits(m.rhs(order[j - 1]), first[j - 1])) << j;

    // Row 3 pivots column 2 at step 2, after the exchange; column 3 has no pivot.
    pnMatrix singular = makeMatrix({{1, 1, 0, 1}, {1, 1, 0, 2}, {1, 2, 3, 3}});
    std::vector<int> singularOrder = {1, 2, 3};
    const unsigned before = singular.patternVersion();
    const std::size_t entries = singular.storedEntries();
    ASSERT_EQ(singular.eliminate(singularOrder), 4);
    EXPECT_NE(singular.patternVersion(), before);
    EXPECT_EQ(singular.storedEntries(), entries);
    EXPECT_EQ(singular.value(3, 1), 0.0);
    EXPECT_EQ(singular.value(3, 2), 1.0);
    singular.at(3, 1) = 5.0;
    EXPECT_EQ(singular.value(3, 1), 5.0);
    EXPECT_EQ(singular.value(3, 3), 3.0);
    EXPECT_EQ(singular.storedEntries(), entries);
}

TEST(Elimination, StopsWhenItsWorkPassesTheLimit) {
    Rows rows = {{1, 2, 3, 14}, {2, 4, 1, 13}, {1, 1, 1, 6}};
    pnMatrix m = makeMatrix(rows);
    std::vector<int> order = {1, 2, 3};
    EXPECT_EQ(m.eliminate(order, 4), pnMatrix::workLimitExceeded);
    pnMatrix again = makeMatrix(rows);
    EXPECT_EQ(again.eliminate(order), 0);
    EXPECT_GT(again.work(), 4u);
}

// The sparse elimination must leave exactly the doubles the dense one
// leaves: matrices with many exact zeros, small integers that cancel and
// force exchanges, singular ones, every start order, and from trial 4000 on
// an infinite or NaN entry or right-hand side, or a pivot that overflows a
// multiplier.
TEST(Elimination, SparseEqualsDenseBitForBit) {
    std::mt19937 random(20261222);
    const double nonFinite[] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(), 1e-310};
    int singular = 0, exchanged = 0, notFinite = 0;
    for (int trial = 0; trial < 6000; ++trial) {
        int n = 1 + static_cast<int>(random() % 14);
        double density = 0.1 + 0.6 * (random() % 100) / 100.0;
        bool integers = trial % 2 == 0;
        DenseSystem dense(n);
        pnMatrix sparse;
        sparse.resize(n);
        std::uniform_real_distribution<double> real(-5.0, 5.0);
        for (int r = 1; r <= n; ++r) {
            for (int c = 1; c <= n; ++c) {
                if (r != c && (random() % 1000) / 1000.0 > density) continue;
                double v = integers ? static_cast<double>(static_cast<int>(random() % 7) - 3) : real(random);
                dense.at(r, c) = v;
                sparse.at(r, c) = v;
            }
            double b = integers ? static_cast<double>(static_cast<int>(random() % 11) - 5) : real(random);
            dense.at(r, n + 1) = b;
            sparse.rhs(r) = b;
        }
        if (trial >= 4000) {
            int r = 1 + static_cast<int>(random() % n), c = 1 + static_cast<int>(random() % (n + 1));
            double v = nonFinite[random() % 4];
            dense.at(r, c) = v;
            if (c <= n)
                sparse.at(r, c) = v;
            else
                sparse.rhs(r) = v;
        }
        std::vector<int> order(n);
        for (int p = 0; p < n; ++p) order[p] = p + 1;
        std::shuffle(order.begin(), order.end(), random);
        const std::vector<int> startOrder = order;
        std::vector<int> denseOrder = order;
        SCOPED_TRACE(trial);
        int result = sparse.eliminate(order);
        ASSERT_EQ(result, dense.eliminate(denseOrder));
        ASSERT_EQ(order, denseOrder);
        singular += result != 0;
        for (int r = 1; r <= n; ++r) {
            for (int c = 1; c <= n; ++c) {
                if (leftForCallers(order, result, r, c)) {
                    ASSERT_TRUE(sameValue(sparse.value(r, c), dense.at(r, c)))
                        << r << "," << c << ": " << sparse.value(r, c) << " " << dense.at(r, c);
                }
            }
            ASSERT_TRUE(sameBits(sparse.rhs(r), dense.at(r, n + 1))) << r;
        }
        exchanged += order != startOrder;
        for (int r = 1; r <= n; ++r) notFinite += trial >= 4000 && !std::isfinite(dense.at(r, n + 1));
    }
    // The generator reaches the singular stop, exchanges and solutions that
    // are not finite.
    EXPECT_GT(singular, 100);
    EXPECT_GT(exchanged, 100);
    EXPECT_GT(notFinite, 100);
}

// Later solves of the same pattern replay the first one's updates; they
// must leave what a fresh dense elimination leaves, also when a value turns
// zero (an exchange, or a row that needs fill after all) or not finite.
TEST(Elimination, RepeatedSolvesEqualDense) {
    std::mt19937 random(7);
    int replayedAll = 0;
    for (int trial = 0; trial < 1500; ++trial) {
        int n = 2 + static_cast<int>(random() % 12);
        std::vector<std::pair<int, int>> pattern;
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c)
                if (r == c || random() % 4 == 0) pattern.emplace_back(r, c);
        pnMatrix sparse;
        sparse.resize(n);
        std::vector<int> order(n);
        for (int p = 0; p < n; ++p) order[p] = p + 1;
        std::shuffle(order.begin(), order.end(), random);
        for (int call = 0; call < 6; ++call) {
            SCOPED_TRACE(testing::Message() << "trial " << trial << " call " << call);
            DenseSystem dense(n);
            for (int r = 1; r <= n; ++r) sparse.clearCoefficients(r);
            for (auto [r, c] : pattern) {
                // Mostly nonzero and finite; now and then zero or NaN.
                int pick = static_cast<int>(random() % 40);
                double v = pick == 0 ? 0.0 : pick == 1 && trial % 3 == 0 ? std::nan("") : 1.0 + random() % 9;
                if (r != c && random() % 2) v = -v;
                dense.at(r, c) = v;
                sparse.at(r, c) = v;
            }
            for (int r = 1; r <= n; ++r) {
                double b = static_cast<double>(static_cast<int>(random() % 11) - 5);
                dense.at(r, n + 1) = b;
                sparse.rhs(r) = b;
            }
            std::vector<int> denseOrder = order;
            int result = sparse.eliminate(order);
            ASSERT_EQ(result, dense.eliminate(denseOrder));
            ASSERT_EQ(order, denseOrder);
            for (int r = 1; r <= n; ++r) ASSERT_TRUE(sameBits(sparse.rhs(r), dense.at(r, n + 1))) << r;
            if (result != 0) break;
            replayedAll += call == 5;
        }
    }
    EXPECT_GT(replayedAll, 100);
}

// The rules of the sparse elimination on a dense table with a flag per
// entry: a row below with 0.0 in the pivot column is neither updated nor
// counted; entries are updated and created only where the pivot row stores
// one; each updated row counts the pivot row's tail and the entries it
// stores; the limit is compared after each step.
struct StoredEntries {
    int N;
    std::vector<std::vector<double>> A;  // right-hand side last
    std::vector<std::vector<char>> stored;
    std::size_t work = 0;

    explicit StoredEntries(int n) : N(n), A(n, std::vector<double>(n + 1, 0.0)), stored(n, std::vector<char>(n, 0)) {}
    void set(int r, int c, double v) {
        A[r - 1][c - 1] = v;
        stored[r - 1][c - 1] = 1;
    }
    int eliminate(std::vector<int>& R, std::size_t limit) {
        for (int k = 1; k <= N; ++k) {
            if (A[R[k - 1] - 1][k - 1] == 0.0) {
                int i = k + 1;
                while (i <= N && !(stored[R[i - 1] - 1][k - 1] && A[R[i - 1] - 1][k - 1] != 0.0)) ++i;
                if (i > N) return k + 1;
                std::swap(R[i - 1], R[k - 1]);
            }
            const int p = R[k - 1] - 1;
            std::size_t length = 0;
            for (int c = k; c <= N; ++c) length += stored[p][c - 1];
            for (int i = k + 1; i <= N; ++i) {
                const int r = R[i - 1] - 1;
                if (!stored[r][k - 1] || A[r][k - 1] == 0.0) continue;
                const double z = A[r][k - 1] / A[p][k - 1];
                for (int c = 1; c <= N; ++c) work += stored[r][c - 1];
                work += length;
                for (int c = k; c <= N; ++c) {
                    if (!stored[p][c - 1]) continue;
                    A[r][c - 1] = A[r][c - 1] - z * A[p][c - 1];
                    stored[r][c - 1] = 1;
                }
                A[r][N] = A[r][N] - z * A[p][N];
            }
            if (work > limit) return pnMatrix::workLimitExceeded;
        }
        // Back substitution over the stored entries right of each pivot.
        for (int p = N; p >= 1; --p) {
            const int r = R[p - 1] - 1;
            double x = A[r][N];
            for (int c = p + 1; c <= N; ++c)
                if (stored[r][c - 1]) x = x - A[r][c - 1] * A[R[c - 1] - 1][N];
            A[r][N] = x / A[r][p - 1];
        }
        return 0;
    }
};

// Networks large enough that rows below the pivots fill in densely over
// long stretches: the pattern, the work counted, the pivot order and every
// value the elimination leaves are those of the rules above, whatever the
// limit, with exact zeros (stored or made by cancelling), exchanges and
// singular stops among them.
TEST(Elimination, LargeFillFollowsTheRules) {
    struct Case {
        const char* name;
        int n;
        int perMille;    // chance of each entry off the diagonal
        bool integers;   // small integers: cancelling to exact zeros
        int zeroPivots;  // diagonal entries stored as 0.0
    };
    const Case cases[] = {
        {"sparse, real values", 90, 40, false, 0},
        {"denser, real values", 70, 120, false, 0},
        {"integers that cancel", 80, 60, true, 0},
        {"zero pivots to exchange", 80, 50, false, 12},
        {"integers and zero pivots", 60, 90, true, 8},
    };
    std::mt19937 random(31);
    for (const Case& c : cases) {
        for (int trial = 0; trial < 8; ++trial) {
            SCOPED_TRACE(testing::Message() << c.name << ", trial " << trial);
            const int n = c.n;
            StoredEntries rules(n);
            pnMatrix m;
            m.resize(n);
            for (int r = 1; r <= n; ++r) {
                for (int col = 1; col <= n; ++col) {
                    if (r != col && static_cast<int>(random() % 1000) >= c.perMille) continue;
                    double v = c.integers ? static_cast<double>(static_cast<int>(random() % 5) - 2)
                                          : std::ldexp(static_cast<double>(random() % 2000) - 1000.0, -7);
                    if (r == col && static_cast<int>(random() % n) < c.zeroPivots) v = 0.0;
                    rules.set(r, col, v);
                    m.at(r, col) = v;
                }
                const double b = static_cast<double>(static_cast<int>(random() % 11) - 5);
                rules.A[r - 1][n] = b;
                m.rhs(r) = b;
            }
            std::vector<int> start(n);
            for (int p = 0; p < n; ++p) start[p] = p + 1;
            std::shuffle(start.begin(), start.end(), random);

            // The work of the whole elimination, then limits just below and at it.
            StoredEntries whole = rules;
            std::vector<int> wholeOrder = start;
            whole.eliminate(wholeOrder, SIZE_MAX);
            for (std::size_t limit : {whole.work / 2, whole.work - 1, whole.work, std::size_t{SIZE_MAX}}) {
                SCOPED_TRACE(testing::Message() << "limit " << limit);
                StoredEntries expected = rules;
                pnMatrix sparse = m;
                std::vector<int> order = start, expectedOrder = start;
                const unsigned before = sparse.patternVersion();
                const int result = sparse.eliminate(order, limit);
                ASSERT_EQ(result, expected.eliminate(expectedOrder, limit));
                ASSERT_EQ(sparse.work(), expected.work);
                if (result == pnMatrix::workLimitExceeded) continue;
                ASSERT_EQ(order, expectedOrder);
                std::size_t entries = 0;
                for (const auto& row : expected.stored) entries += static_cast<std::size_t>(std::count(row.begin(), row.end(), 1));
                ASSERT_EQ(sparse.storedEntries(), entries);
                // Places looked up before are void exactly when fill came in.
                if (result == 0) {
                    ASSERT_EQ(sparse.patternVersion() != before, entries != m.storedEntries());
                }
                for (int r = 1; r <= n; ++r) {
                    if (result == 0) {
                        ASSERT_TRUE(sameBits(sparse.rhs(r), expected.A[r - 1][n])) << r;
                    }
                    for (int col = 1; col <= n; ++col) {
                        if (!leftForCallers(order, result, r, col)) continue;
                        ASSERT_TRUE(sameBits(sparse.value(r, col), expected.A[r - 1][col - 1])) << r << "," << col;
                        const unsigned pattern = sparse.patternVersion();
                        sparse.slot(r, col);  // creates the entry only where it was not stored
                        ASSERT_EQ(sparse.patternVersion() == pattern, expected.stored[r - 1][col - 1] == 1) << r << "," << col;
                    }
                }
            }
        }
    }
}

// An elimination after the first lists the rows of each column only as it
// reaches it, a block of columns at a time, while fill comes into columns
// listed and not yet listed: it must leave what an elimination of the same
// entries with every list made beforehand leaves.
TEST(Elimination, ALaterEliminationEqualsOneOfTheSameEntriesAfresh) {
    const int n = 5000, band = 8;
    std::mt19937 random(5);
    std::vector<std::pair<int, int>> pattern;
    for (int r = 1; r <= n; ++r)
        for (int c = std::max(1, r - band); c <= std::min(n, r + band); ++c)
            if (r == c || random() % 3 == 0) pattern.emplace_back(r, c);
    // Off the diagonal some zeros the first time, so that fill waits for
    // the second; a dominant diagonal, so that no pivot is zero.
    auto setValues = [&](pnMatrix& m, bool zeros) {
        for (int r = 1; r <= n; ++r) m.clearCoefficients(r);
        for (auto [r, c] : pattern)
            m.at(r, c) = r == c ? 100.0 + random() % 7 : zeros && random() % 2 ? 0.0 : 1.0 + random() % 5;
        for (int r = 1; r <= n; ++r) m.rhs(r) = static_cast<double>(static_cast<int>(random() % 11) - 5);
    };
    std::vector<int> identity(n);
    for (int p = 0; p < n; ++p) identity[p] = p + 1;

    pnMatrix later;
    later.resize(n);
    setValues(later, true);
    std::vector<int> order = identity;
    ASSERT_EQ(later.eliminate(order), 0);
    setValues(later, false);
    const std::size_t before = later.storedEntries();

    pnMatrix fresh;
    fresh.resize(n);
    pnMatrix probe = later;  // finds what later stores without creating it there
    for (int r = 1; r <= n; ++r) {
        for (int c = std::max(1, r - band); c <= std::min(n, r + band); ++c) {
            const unsigned version = probe.patternVersion();
            probe.slot(r, c);
            if (probe.patternVersion() == version) fresh.at(r, c) = later.value(r, c);
        }
        fresh.rhs(r) = later.rhs(r);
    }
    ASSERT_EQ(fresh.storedEntries(), before);

    std::vector<int> freshOrder = identity;
    ASSERT_EQ(later.eliminate(order), 0);
    ASSERT_EQ(fresh.eliminate(freshOrder), 0);
    EXPECT_GT(later.storedEntries(), before);  // fill came in
    EXPECT_EQ(later.storedEntries(), fresh.storedEntries());
    EXPECT_EQ(later.work(), fresh.work());
    EXPECT_EQ(order, freshOrder);
    for (int r = 1; r <= n; ++r) ASSERT_TRUE(sameBits(later.rhs(r), fresh.rhs(r))) << r;
}

TEST(Matrix, AHintedSlotIsFoundWhereverTheHintLies) {
    // Row 1 stores columns 2, 4 and 6 at places 0, 1 and 2.
    struct Case {
        const char* name;
        int column, hint, slot;
        bool created;
    };
    const Case cases[] = {
        {"hint on the entry", 4, 1, 1, false},     {"hint before the entry", 6, 0, 2, false},
        {"hint after the entry", 2, 2, 0, false},  {"hint past the row", 4, 7, 1, false},
        {"no hint", 6, -1, 2, false},              {"absent, hint before it", 5, 1, 2, true},
        {"absent, hint after it", 3, 2, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pnMatrix m;
        m.resize(6);
        for (int column : {2, 4, 6}) m.at(1, column) = column;
        const unsigned pattern = m.patternVersion();
        EXPECT_EQ(m.slot(1, c.column, c.hint), c.slot);
        EXPECT_EQ(m.patternVersion() != pattern, c.created);
        EXPECT_EQ(m.entry(1, c.slot), c.created ? 0.0 : c.column);
    }
}

}  // namespace
