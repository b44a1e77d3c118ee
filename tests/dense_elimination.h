#ifndef KALVEX_DENSE_ELIMINATION_H
#define KALVEX_DENSE_ELIMINATION_H

#include <utility>
#include <vector>

// The straightforward dense elimination, kept as the oracle for the sparse
// one: every row below the pivot is updated in every column from the pivot
// column to the right-hand side, with no skip.
struct DenseSystem {
    int N = 0;
    std::vector<std::vector<double>> A;  // N rows of N + 1, right-hand side last

    explicit DenseSystem(int n) : N(n), A(n, std::vector<double>(n + 1, 0.0)) {}
    double& at(int row, int column) { return A[row - 1][column - 1]; }

    // Returns 0, or k + 1 for the first column without a usable pivot.
    int eliminate(std::vector<int>& R) {
        const int n = N + 1;
        for (int k = 1; k <= N; ++k) {
            int iKr = R[k - 1];
            int k1 = k + 1;
            if (at(iKr, k) == 0.0) {
                int i = k1;
                while (i <= N && at(R[i - 1], k) == 0.0) ++i;
                if (i > N) return k1;
                std::swap(R[i - 1], R[k - 1]);
                iKr = R[k - 1];
            }
            for (int i = k1; i <= N; ++i) {
                int ir = R[i - 1];
                double z = at(ir, k) / at(iKr, k);
                for (int j = k; j <= n; ++j) at(ir, j) = at(ir, j) - z * at(iKr, j);
            }
        }
        int mr = R[N - 1];
        at(mr, n) = at(mr, n) / at(mr, N);
        for (int ih = 2; ih <= N; ++ih) {
            int p = N - ih + 1;
            int ir = R[p - 1];
            for (int j = p + 1; j <= N; ++j) {
                int jr = R[j - 1];
                at(ir, n) = at(ir, n) - at(ir, j) * at(jr, n);
            }
            at(ir, n) = at(ir, n) / at(ir, p);
        }
        return 0;
    }
};

// Whether an elimination that returned `result` (0, or k + 1 for the
// column k without a pivot) with pivot order `order`
// leaves entry (row, column) for callers to read: the entries left of the
// pivot of a row that has pivoted are done with, and need not be kept.
inline bool leftForCallers(const std::vector<int>& order, int result, int row, int column) {
    const int pivoted = result == 0 ? static_cast<int>(order.size()) : result - 2;
    for (int p = 1; p <= pivoted; ++p)
        if (order[p - 1] == row) return column >= p;
    return true;
}

#endif
