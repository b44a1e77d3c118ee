#include "matrix.h"

#include <algorithm>
#include <cmath>
#include <limits>

void pnMatrix::resize(int n) {
    rows_.assign(n, Row());
    columnRows_.assign(n, std::vector<int>());
    rhs_.assign(n, 0.0);
    ++patternVersion_;
}

template <class RowType>
static auto findColumn(RowType& row, int column) {
    return std::lower_bound(row.begin(), row.end(), column,
                            [](const auto& e, int c) { return e.column < c; });
}

pnMatrix::Row::iterator pnMatrix::find(Row& row, int column) { return findColumn(row, column); }

void pnMatrix::reserve(int row, std::size_t entries) {
    rows_[row - 1].reserve(entries);
    columnRows_[row - 1].reserve(entries);
}

double& pnMatrix::at(int row, int column) { return entry(row, slot(row, column)); }

int pnMatrix::slot(int row, int column) {
    Row& r = rows_[row - 1];
    auto it = find(r, column);
    if (it == r.end() || it->column != column) {
        it = r.insert(it, Entry{column, 0.0});
        columnRows_[column - 1].push_back(row);
        ++patternVersion_;
    }
    return static_cast<int>(it - r.begin());
}

double pnMatrix::value(int row, int column) const {
    const Row& r = rows_[row - 1];
    auto it = findColumn(r, column);
    return (it == r.end() || it->column != column) ? 0.0 : it->value;
}

void pnMatrix::clearCoefficients(int row) {
    for (Entry& e : rows_[row - 1]) e.value = 0.0;
}

std::size_t pnMatrix::storedEntries() const {
    std::size_t count = 0;
    for (const Row& r : rows_) count += r.size();
    return count;
}

// The first entry from `it` on whose column is not below `column`. Rows
// below a pivot gather the fill of many pivot rows, so they are longer than
// the pivot row: gallop to the column rather than walk.
template <class EntryPointer>
EntryPointer pnMatrix::gallop(EntryPointer it, EntryPointer end, int column) {
    if (it == end || it->column >= column) return it;
    std::ptrdiff_t step = 1;
    while (end - it > step && it[step].column < column) {
        it += step;
        step *= 2;
    }
    return std::lower_bound(it + 1, end - it > step ? it + step : end, column,
                            [](const Entry& e, int c) { return e.column < c; });
}

// row -= z * pivot row, over the pivot row's entries from the pivot column
// on, the row's cursor on its entry in that column; entries the row lacks
// are filled in as 0.0 - z * value.
void pnMatrix::subtractMultiple(int row, double z, const Entry* pivot, const Entry* pivotEnd) {
    Row& r = rows_[row - 1];
    std::size_t missing = 0;
    Entry* it = r.data() + cursor_[row - 1];
    Entry* end = r.data() + r.size();
    for (const Entry* p = pivot; p != pivotEnd; ++p) {
        const int column = p->column;
        it = gallop(it, end, column);
        if (it != end && it->column == column) {
            it->value = it->value - z * p->value;
            ++it;
        } else {
            ++missing;
        }
    }
    if (missing == 0) return;
    ++patternVersion_;
    // Merge the fill in from the back, in place.
    std::size_t old = r.size();
    // Rows grow by a quarter rather than double: the fill of a large
    // network's elimination is most of its memory.
    if (r.capacity() < old + missing) r.reserve(old + missing + (old + missing) / 4);
    r.resize(old + missing);
    std::size_t from = old, to = old + missing;
    for (const Entry* p = pivotEnd; p != pivot;) {
        --p;
        while (from > 0 && r[from - 1].column > p->column) r[--to] = r[--from];
        if (from > 0 && r[from - 1].column == p->column) {
            r[--to] = r[--from];
        } else {
            r[--to] = Entry{p->column, 0.0 - z * p->value};
            columnRows_[p->column - 1].push_back(row);
            if (to == from) break;
        }
    }
}

bool pnMatrix::finiteFrom(const Entry* pivot, const Entry* pivotEnd, double pivotRhs) {
    if (!std::isfinite(pivotRhs)) return false;
    for (const Entry* p = pivot; p != pivotEnd; ++p)
        if (!std::isfinite(p->value)) return false;
    return true;
}

int pnMatrix::eliminate(std::vector<int>& rowOrder, std::size_t workLimit) {
    // Working names: k the pivot position and column, iKr its stored row,
    // ir a row being eliminated, z its multiplier, position_[r-1] the place
    // of stored row r in the pivot order. cursor_[r-1] is the first entry of
    // row r in a column not yet eliminated, and stays on the pivot entry
    // once the row has pivoted: every row that stores column k is visited
    // at step k, so no entry is ever searched for.
    const int N = size();
    work_ = 0;
    if (N == 0) return 0;
    position_.resize(N);
    for (int p = 1; p <= N; ++p) position_[rowOrder[p - 1] - 1] = p;
    int k = 1;
    if (schedule_.pattern == patternVersion_ && schedule_.rowOrder == rowOrder) {
        k = replay(rowOrder, workLimit);
        if (k == 0) return workLimitExceeded;
        if (k > N) {
            cursor_ = schedule_.pivotSlot;
            substituteBack(rowOrder);
            return 0;
        }
        // A step the schedule cannot take: go on from it entry by entry.
        for (int r = 1; r <= N; ++r) {
            const Row& row = rows_[r - 1];
            cursor_[r - 1] = position_[r - 1] < k ? schedule_.pivotSlot[r - 1]
                                                  : static_cast<int>(findColumn(row, k) - row.begin());
        }
        // The next call finds the pattern and the order this one leaves; a
        // pattern that stayed as it was keeps the steps before k.
        const unsigned pattern = patternVersion_;
        int result = eliminateFrom(k, rowOrder, workLimit);
        if (result == 0) buildSchedule(rowOrder, patternVersion_ == pattern ? k : 1);
        return result;
    }
    // An elimination that keeps the pattern and the order it found will
    // likely find them again next time: then it can be replayed.
    cursor_.assign(N, 0);
    const unsigned pattern = patternVersion_;
    startOrder_ = rowOrder;
    int result = eliminateFrom(1, rowOrder, workLimit);
    if (result == 0 && patternVersion_ == pattern && rowOrder == startOrder_) buildSchedule(rowOrder, 1);
    return result;
}

int pnMatrix::eliminateFrom(int first, std::vector<int>& rowOrder, std::size_t workLimit) {
    int result = forwardFrom(first, rowOrder, workLimit);
    if (result == 0) substituteBack(rowOrder);
    return result;
}

int pnMatrix::forwardFrom(int first, std::vector<int>& rowOrder, std::size_t workLimit) {
    const int N = size();
    for (int k = first; k <= N; ++k) {
        int iKr = rowOrder[k - 1];
        const std::vector<int>& inColumn = columnRows_[k - 1];
        if (current(iKr, k) == 0.0) {
            int best = 0;
            for (int r : inColumn) {
                int p = position_[r - 1];
                if (p > k && (best == 0 || p < best) && current(r, k) != 0.0) best = p;
            }
            if (best == 0) return k + 1;
            std::swap(rowOrder[k - 1], rowOrder[best - 1]);
            position_[rowOrder[k - 1] - 1] = k;
            position_[rowOrder[best - 1] - 1] = best;
            iKr = rowOrder[k - 1];
        }
        Row& pivotRow = rows_[iKr - 1];
        const Entry* pivot = pivotRow.data() + cursor_[iKr - 1];
        const Entry* pivotEnd = pivotRow.data() + pivotRow.size();
        double pivotValue = pivot->value;
        double pivotRhs = rhs_[iKr - 1];
        // Rows below with a zero in column k are left alone, and so are the
        // columns the pivot row lacks: with a finite pivot row and finite
        // multipliers their update changes at most the sign of a zero. Where
        // either is not finite, NaN reaches rows and columns the sparse
        // update does not visit, and the dense elimination finishes the job.
        bool finite = finiteFrom(pivot, pivotEnd, pivotRhs);
        for (std::size_t n = 0; finite && n < inColumn.size(); ++n) {
            int ir = inColumn[n];
            if (position_[ir - 1] > k) finite = std::isfinite(rows_[ir - 1][cursor_[ir - 1]].value / pivotValue);
        }
        if (!finite) return eliminateDensely(k, rowOrder, workLimit);
        for (std::size_t n = 0; n < inColumn.size(); ++n) {
            int ir = inColumn[n];
            if (position_[ir - 1] <= k) continue;
            double a = rows_[ir - 1][cursor_[ir - 1]].value;
            if (a != 0.0) {
                double z = a / pivotValue;
                work_ += static_cast<std::size_t>(pivotEnd - pivot) + rows_[ir - 1].size();
                subtractMultiple(ir, z, pivot, pivotEnd);
                rhs_[ir - 1] = rhs_[ir - 1] - z * pivotRhs;
            }
            ++cursor_[ir - 1];
        }
        if (work_ > workLimit) return workLimitExceeded;
    }
    return 0;
}

void pnMatrix::buildSchedule(const std::vector<int>& rowOrder, int first) {
    // For every step, the rows below that store the pivot column and the
    // place in each of every entry of the pivot row's tail; a row that
    // lacks one of them is open and makes its step go entry by entry when
    // its multiplier is not zero. Too large a schedule is not kept. Steps
    // before `first` stay as they are: the pattern is the one they were
    // built for, and the order changed only from step first on.
    const int N = size();
    Schedule& s = schedule_;
    if (first == 1) {
        s.stepStart.assign(N + 1, 0);
        s.updates.clear();
        s.slots.clear();
    }
    const std::size_t kept = s.stepStart[first - 1];
    if (kept < s.updates.size()) s.slots.resize(s.updates[kept].slots);
    s.updates.resize(kept);
    s.pattern = ~0u;
    s.pivotSlot = cursor_;
    const std::size_t limit = 2 * storedEntries() + (std::size_t{1} << 20);
    // Step by step, the updates and where their places begin.
    std::vector<int> stepOf;
    std::size_t slotCount = s.slots.size();
    for (int p = 1; p <= N; ++p) position_[rowOrder[p - 1] - 1] = p;
    for (int k = first; k <= N; ++k) {
        const int iKr = rowOrder[k - 1];
        const std::size_t length = rows_[iKr - 1].size() - static_cast<std::size_t>(s.pivotSlot[iKr - 1]);
        for (int ir : columnRows_[k - 1]) {
            if (position_[ir - 1] <= k) continue;
            s.updates.push_back(Schedule::Update{ir, 0, rows_[ir - 1].size(), false, slotCount});
            stepOf.push_back(k);
            slotCount += length;
        }
        if (slotCount > limit) {
            s = Schedule();
            return;
        }
        s.stepStart[k] = s.updates.size();
    }
    // Row by row, every place looked up in a table of the row's entries by
    // column; an open row's places are never read and stay 0.
    s.slots.resize(slotCount, 0);
    const std::size_t added = s.updates.size() - kept;
    std::vector<std::size_t> rowStart(static_cast<std::size_t>(N) + 1, 0), ofRow(added);
    for (std::size_t u = kept; u < s.updates.size(); ++u) ++rowStart[s.updates[u].row];
    for (int r = 1; r <= N; ++r) rowStart[r] += rowStart[r - 1];
    std::vector<std::size_t> next(rowStart.begin(), rowStart.end() - 1);
    for (std::size_t u = kept; u < s.updates.size(); ++u) ofRow[next[s.updates[u].row - 1]++] = u;
    std::vector<int> place(N, -1);
    for (int r = 1; r <= N; ++r) {
        if (rowStart[r - 1] == rowStart[r]) continue;
        const Row& row = rows_[r - 1];
        for (std::size_t e = 0; e < row.size(); ++e) place[row[e].column - 1] = static_cast<int>(e);
        for (std::size_t n = rowStart[r - 1]; n < rowStart[r]; ++n) {
            Schedule::Update& update = s.updates[ofRow[n]];
            const int k = stepOf[ofRow[n] - kept];
            const Row& pivotRow = rows_[rowOrder[k - 1] - 1];
            const Entry* pivot = pivotRow.data() + s.pivotSlot[rowOrder[k - 1] - 1];
            const Entry* pivotEnd = pivotRow.data() + pivotRow.size();
            update.slot = place[k - 1];
            int* slot = &s.slots[update.slots];
            for (const Entry* e = pivot; e != pivotEnd; ++e, ++slot) {
                *slot = place[e->column - 1];
                if (*slot < 0) {
                    *slot = 0;
                    update.open = true;
                    break;
                }
            }
        }
        for (const Entry& e : row) place[e.column - 1] = -1;
    }
    s.pattern = patternVersion_;
    s.rowOrder = rowOrder;
}

int pnMatrix::replay(const std::vector<int>& rowOrder, std::size_t workLimit) {
    // Returns N + 1 when every step was taken, 0 when the work passed the
    // limit, else the step that needs the entry-by-entry elimination: a
    // zero pivot, a row or multiplier that is not finite, or an open row.
    const int N = size();
    const Schedule& s = schedule_;
    for (int k = 1; k <= N; ++k) {
        const int iKr = rowOrder[k - 1];
        const Row& pivotRow = rows_[iKr - 1];
        const Entry* pivot = pivotRow.data() + s.pivotSlot[iKr - 1];
        const Entry* pivotEnd = pivotRow.data() + pivotRow.size();
        const double pivotValue = pivot->value;
        const double pivotRhs = rhs_[iKr - 1];
        if (pivotValue == 0.0 || !finiteFrom(pivot, pivotEnd, pivotRhs)) return k;
        const std::size_t first = s.stepStart[k - 1], last = s.stepStart[k];
        multipliers_.clear();
        for (std::size_t u = first; u < last; ++u) {
            const Schedule::Update& update = s.updates[u];
            double a = rows_[update.row - 1][update.slot].value;
            double z = a / pivotValue;
            if (!std::isfinite(z) || (update.open && a != 0.0)) return k;
            multipliers_.push_back(a == 0.0 ? 0.0 : z);
        }
        const std::size_t length = static_cast<std::size_t>(pivotEnd - pivot);
        for (std::size_t u = first; u < last; ++u) {
            const double z = multipliers_[u - first];
            const Schedule::Update& update = s.updates[u];
            if (z == 0.0 && rows_[update.row - 1][update.slot].value == 0.0) continue;
            Entry* row = rows_[update.row - 1].data();
            work_ += length + update.rowSize;
            const int* slot = &s.slots[update.slots];
            for (std::size_t j = 0; j < length; ++j) row[slot[j]].value = row[slot[j]].value - z * pivot[j].value;
            rhs_[update.row - 1] = rhs_[update.row - 1] - z * pivotRhs;
        }
        if (work_ > workLimit) return 0;
    }
    return N + 1;
}

int pnMatrix::eliminateDensely(int first, std::vector<int>& rowOrder, std::size_t workLimit) {
    // The rows of positions first..N over columns first..N+1, right-hand
    // side last, in the order of the positions they hold on entry.
    const int N = size();
    const int m = N - first + 1;
    const std::size_t rows = static_cast<std::size_t>(m), width = rows + 1;
    std::size_t work = 0;
    for (std::size_t below = rows - 1; below > 0; --below) work += below * (below + 2);
    if (work > workLimit - std::min(workLimit, work_)) return workLimitExceeded;
    work_ += work;

    std::vector<double> dense(rows * width, 0.0);
    std::vector<int> denseRow(N, -1);
    for (int p = first; p <= N; ++p) {
        int r = rowOrder[p - 1];
        std::size_t d = static_cast<std::size_t>(p - first);
        denseRow[r - 1] = static_cast<int>(d);
        for (const Entry& e : rows_[r - 1])
            if (e.column >= first) dense[d * width + static_cast<std::size_t>(e.column - first)] = e.value;
        dense[d * width + rows] = rhs_[r - 1];
    }
    auto at = [&](int row, int column) -> double& {
        return dense[static_cast<std::size_t>(denseRow[row - 1]) * width + static_cast<std::size_t>(column - first)];
    };
    const int n = N + 1;
    int result = 0;
    for (int k = first; k <= N; ++k) {
        int iKr = rowOrder[k - 1];
        int k1 = k + 1;
        if (at(iKr, k) == 0.0) {
            int i = k1;
            while (i <= N && at(rowOrder[i - 1], k) == 0.0) ++i;
            if (i > N) {
                result = k1;
                break;
            }
            std::swap(rowOrder[i - 1], rowOrder[k - 1]);
            iKr = rowOrder[k - 1];
        }
        for (int i = k1; i <= N; ++i) {
            int ir = rowOrder[i - 1];
            double z = at(ir, k) / at(iKr, k);
            for (int j = k; j <= n; ++j) at(ir, j) = at(ir, j) - z * at(iKr, j);
        }
    }

    // Back into the stored rows: every entry that is not a zero.
    for (int p = first; p <= N; ++p) {
        int r = rowOrder[p - 1];
        Row& row = rows_[r - 1];
        Row merged(row.begin(), findColumn(row, first));
        auto stored = findColumn(row, first);
        for (int c = first; c <= N; ++c) {
            bool isStored = stored != row.end() && stored->column == c;
            double v = at(r, c);
            if (isStored) ++stored;
            if (!isStored && v == 0.0) continue;
            if (!isStored) columnRows_[c - 1].push_back(r);
            merged.push_back(Entry{c, v});
        }
        row.swap(merged);
        cursor_[r - 1] = static_cast<int>(findColumn(row, p) - row.begin());
        rhs_[r - 1] = at(r, n);
    }
    ++patternVersion_;
    return result;
}

void pnMatrix::substituteBack(const std::vector<int>& rowOrder) {
    // Last position first: R * x = b with R upper triangular in pivot order,
    // each row's pivot at its cursor. An unknown that is not finite turns
    // every row that lacks its column into NaN, as 0 * inf and 0 * NaN are.
    const int N = size();
    int nonFinite = 0;
    for (int p = N; p >= 1; --p) {
        int ir = rowOrder[p - 1];
        const Row& r = rows_[ir - 1];
        const Entry* pivot = r.data() + cursor_[ir - 1];
        double x = rhs_[ir - 1];
        int seen = 0;
        for (const Entry* e = pivot + 1; e != r.data() + r.size(); ++e) {
            double solved = rhs_[rowOrder[e->column - 1] - 1];
            seen += !std::isfinite(solved);
            x = x - e->value * solved;
        }
        if (seen < nonFinite) x = std::numeric_limits<double>::quiet_NaN();
        rhs_[ir - 1] = x / pivot->value;
        if (!std::isfinite(rhs_[ir - 1])) ++nonFinite;
    }
}
