#include "matrix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

void pnMatrix::resize(int n) {
    packedColumns_.clear();
    packedStart_.clear();
    packedCount_.clear();
    packed_ = false;
    rows_.assign(n, Row());
    columnRows_.assign(n, std::vector<int>());
    columnsListed_ = n;
    columnRowsDropped_ = false;
    listedEntries_.clear();
    firstElimination_ = true;
    rhs_.assign(n, 0.0);
    ++patternVersion_;
}

// The place of the first entry of the row whose column is not below `column`.
template <class RowType>
static std::size_t findColumn(const RowType& row, int column) {
    return static_cast<std::size_t>(std::lower_bound(row.columns.begin(), row.columns.end(), column) -
                                    row.columns.begin());
}

void pnMatrix::reserve(int row, std::size_t entries) {
    restorePacked();
    rows_[row - 1].columns.reserve(entries);
    rows_[row - 1].values.reserve(entries);
    columnRows_[row - 1].reserve(entries);
}

double& pnMatrix::at(int row, int column) { return entry(row, slot(row, column)); }

int pnMatrix::slot(int row, int column, int hint) {
    restorePacked();
    Row& r = rows_[row - 1];
    const std::size_t size = r.size();
    const bool hinted = hint >= 0 && static_cast<std::size_t>(hint) < size && r.columns[hint] <= column;
    if (hinted && r.columns[hint] == column) return hint;
    const auto begin = r.columns.begin() + (hinted ? hint + 1 : 0);
    std::size_t at = static_cast<std::size_t>(std::lower_bound(begin, r.columns.end(), column) - r.columns.begin());
    if (at == r.size() || r.columns[at] != column) {
        r.columns.insert(r.columns.begin() + static_cast<std::ptrdiff_t>(at), column);
        r.values.insert(r.values.begin() + static_cast<std::ptrdiff_t>(at), 0.0);
        listEntry(row, column);
        ++patternVersion_;
    }
    return static_cast<int>(at);
}

double pnMatrix::value(int row, int column) const {
    const Row& r = rows_[row - 1];
    std::size_t at = findColumn(r, column);
    return (at == r.size() || r.columns[at] != column) ? 0.0 : r.values[at];
}

void pnMatrix::clearCoefficients(int row) {
    restorePacked();
    std::vector<double>& values = rows_[row - 1].values;
    std::fill(values.begin(), values.end(), 0.0);
}

void pnMatrix::clearCoefficients() {
    restorePacked();
    for (Row& row : rows_) std::fill(row.values.begin(), row.values.end(), 0.0);
}

std::size_t pnMatrix::storedEntries() const {
    std::size_t count = 0;
    for (const Row& r : rows_) count += r.size();
    for (int packed : packedCount_) count += static_cast<std::size_t>(packed);
    return count;
}

void pnMatrix::packEliminated(int row) {
    Row& r = rows_[row - 1];
    const std::size_t done = static_cast<std::size_t>(cursor_[row - 1]);
    if (done == 0) return;
    if (packedCount_.empty()) {
        packedCount_.assign(rows_.size(), 0);
        packedStart_.assign(rows_.size(), 0);
    }
    packedStart_[row - 1] = packedColumns_.size();
    packedCount_[row - 1] = static_cast<int>(done);
    int previous = 0;
    for (std::size_t e = 0; e < done; ++e) {
        unsigned step = static_cast<unsigned>(r.columns[e] - previous);
        previous = r.columns[e];
        for (; step >= 0x80; step >>= 7) packedColumns_.push_back(static_cast<std::uint8_t>(step | 0x80));
        packedColumns_.push_back(static_cast<std::uint8_t>(step));
    }
    r.columns.erase(r.columns.begin(), r.columns.begin() + static_cast<std::ptrdiff_t>(done));
    r.values.erase(r.values.begin(), r.values.begin() + static_cast<std::ptrdiff_t>(done));
    r.columns.shrink_to_fit();
    r.values.shrink_to_fit();
    cursor_[row - 1] = 0;
    packed_ = true;
}

void pnMatrix::restorePacked() {
    if (!packed_) return;
    packed_ = false;
    const int N = size();
    for (int row = 1; row <= N; ++row) {
        const int count = packedCount_[row - 1];
        if (count == 0) continue;
        Row& r = rows_[row - 1];
        Row whole;
        whole.columns.reserve(r.size() + static_cast<std::size_t>(count));
        const std::uint8_t* in = packedColumns_.data() + packedStart_[row - 1];
        for (int e = 0, column = 0; e < count; ++e) {
            unsigned step = 0;
            for (int shift = 0;; shift += 7) {
                const std::uint8_t byte = *in++;
                step |= static_cast<unsigned>(byte & 0x7f) << shift;
                if (byte < 0x80) break;
            }
            column += static_cast<int>(step);
            whole.columns.push_back(column);
        }
        whole.columns.insert(whole.columns.end(), r.columns.begin(), r.columns.end());
        whole.values.assign(static_cast<std::size_t>(count), 0.0);
        whole.values.insert(whole.values.end(), r.values.begin(), r.values.end());
        std::swap(r, whole);
        cursor_[row - 1] += count;
    }
    std::vector<std::uint8_t>().swap(packedColumns_);
    std::vector<int>().swap(packedCount_);
    std::vector<std::size_t>().swap(packedStart_);
}

// The first column from `it` on that is not below `column`. Rows below a
// pivot gather the fill of many pivot rows, so they are longer than the pivot
// row: gallop to the column rather than walk.
const int* pnMatrix::gallop(const int* it, const int* end, int column) {
    if (it == end || *it >= column) return it;
    std::ptrdiff_t step = 1;
    while (end - it > step && it[step] < column) {
        it += step;
        step *= 2;
    }
    return std::lower_bound(it + 1, end - it > step ? it + step : end, column);
}

// target[i] = target[i] - z * source[i]: every element on its own with the
// same two roundings, so the compiler may do several at once.
static void subtractScaled(double* __restrict target, double z, const double* __restrict source, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) target[i] = target[i] - z * source[i];
}

// target[places[i]] = target[places[i]] - z * source[i], source a row of
// its own. The places are distinct, so unrolling by two keeps every element's
// arithmetic and saves most of the loop's own instructions.
static void subtractScaledAt(double* __restrict target, const int* __restrict places, double z,
                             const double* __restrict source, std::size_t n) {
#pragma GCC unroll 2
    for (std::size_t i = 0; i < n; ++i) target[places[i]] = target[places[i]] - z * source[i];
}

// How many of the tail's first `length` columns the row holds from `it` on,
// one after another in the same order; `it` holds the first.
static std::size_t sameColumns(const int* it, const int* end, const int* tail, std::size_t length) {
    const std::size_t most = std::min(length, static_cast<std::size_t>(end - it));
    std::size_t n = 1;
#ifdef __SSE2__
    // Four columns at a time, without a branch per column.
    for (; n + 4 <= most; n += 4) {
        const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(it + n));
        const __m128i pivot = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tail + n));
        const unsigned same = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(row, pivot))));
        if (same != 0xF) return n + static_cast<std::size_t>(__builtin_ctz(~same));
    }
#endif
    while (n < most && it[n] == tail[n]) ++n;
    return n;
}

// row -= z * pivot row, over the pivot row's `length` entries from the pivot
// column on, the row's cursor on its entry in that column; entries the row
// lacks are filled in as 0.0 - z * value.
void pnMatrix::subtractMultiple(int row, double z, const int* pivotColumns, const double* pivotValues,
                                std::size_t length) {
    Row& r = rows_[row - 1];
    const int* columns = r.columns.data();
    const int* end = columns + r.size();
    double* values = r.values.data();
    const int* it = columns + cursor_[row - 1];
    // Room for every entry of the tail is there (forwardFrom sees to it),
    // written field by field: a push per entry would wait on its own stores.
    Fill* const fill = fill_.data();
    std::size_t missing = 0;
    // Where the row holds a column of the tail, it mostly holds the tail's
    // next columns in its next places too: each such stretch is updated by
    // one plain loop over the values.
    for (std::size_t j = 0; j < length;) {
        it = gallop(it, end, pivotColumns[j]);
        if (it == end || *it != pivotColumns[j]) {
            fill[missing++] = Fill{static_cast<std::size_t>(it - columns), j};
            ++j;
            continue;
        }
        const std::size_t same = sameColumns(it, end, pivotColumns + j, length - j);
        subtractScaled(values + (it - columns), z, pivotValues + j, same);
        it += same;
        j += same;
    }
    if (missing == 0) return;
    ++patternVersion_;
    if (recordFilled_) filledRows_.push_back(row);
    const std::size_t old = r.size();
    // Rows grow by a quarter rather than double: the fill of a large
    // network's elimination is most of its memory.
    if (r.columns.capacity() < old + missing) {
        r.columns.reserve(old + missing + (old + missing) / 4);
        r.values.reserve(r.columns.capacity());
    }
    r.columns.resize(old + missing);
    r.values.resize(old + missing);
    int* rowColumns = r.columns.data();
    double* rowValues = r.values.data();
    // From the back, each block of entries between two new ones moves up
    // by the number of new ones before it.
    std::size_t blockEnd = old;
    for (std::size_t m = missing; m > 0; --m) {
        const Fill& f = fill[m - 1];
        std::copy_backward(rowColumns + f.before, rowColumns + blockEnd, rowColumns + blockEnd + m);
        std::copy_backward(rowValues + f.before, rowValues + blockEnd, rowValues + blockEnd + m);
        const int column = pivotColumns[f.pivot];
        rowColumns[f.before + m - 1] = column;
        rowValues[f.before + m - 1] = 0.0 - z * pivotValues[f.pivot];
        listEntry(row, column);
        blockEnd = f.before;
    }
}

bool pnMatrix::finiteFrom(const double* pivot, std::size_t length, double pivotRhs) {
    // A number is not finite when every bit of its exponent is set; adding
    // one below the exponent then carries into the sign bit. No branch per
    // entry, so the loop runs several entries at once.
    constexpr std::uint64_t exponent = 0x7ff0000000000000ULL, carry = 0x0010000000000000ULL;
    std::uint64_t bits;
    std::memcpy(&bits, &pivotRhs, sizeof bits);
    std::uint64_t any = (bits & exponent) + carry;
    for (std::size_t e = 0; e < length; ++e) {
        std::memcpy(&bits, pivot + e, sizeof bits);
        any |= (bits & exponent) + carry;
    }
    return (any >> 63) == 0;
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
    restorePacked();
    position_.resize(N);
    for (int p = 1; p <= N; ++p) position_[rowOrder[p - 1] - 1] = p;
    int k = 1;
    if (schedule_.pattern == patternVersion_ && schedule_.rowOrder == rowOrder) {
        k = replay(workLimit);
        if (k == 0) return workLimitExceeded;
        if (k > N) {
            cursor_ = schedule_.pivotSlot;
            substituteBack(rowOrder);
            return 0;
        }
        // A step the schedule cannot take: go on from it entry by entry.
        for (int r = 1; r <= N; ++r) {
            const Row& row = rows_[r - 1];
            cursor_[r - 1] = position_[r - 1] < k ? schedule_.pivotSlot[r - 1] : static_cast<int>(findColumn(row, k));
        }
        // The next call finds the pattern and the order this one leaves. The
        // steps before k stay as they are where the pattern stayed or only
        // gained fill, once the updates of the rows that gained it are
        // worked out again.
        const unsigned pattern = patternVersion_;
        filledRows_.clear();
        recordFilled_ = true;
        int result = eliminateFrom(k, rowOrder, workLimit, false);
        recordFilled_ = false;
        const bool onlyFill = patternVersion_ - pattern == filledRows_.size();
        if (result == 0) buildSchedule(rowOrder, onlyFill ? k : 1, onlyFill ? filledRows_ : std::vector<int>());
        return result;
    }
    // An elimination that keeps the pattern and the order it found will
    // likely find them again next time: then it can be replayed.
    cursor_.assign(N, 0);
    const unsigned pattern = patternVersion_;
    startOrder_ = rowOrder;
    int result = eliminateFrom(1, rowOrder, workLimit, firstElimination_);
    firstElimination_ = false;
    // Put back at once where the next call will want the pattern; after a
    // failure, when anything asks for it, and places looked up before are void.
    if (result == 0)
        restorePacked();
    else if (packed_)
        ++patternVersion_;
    if (result == 0 && patternVersion_ == pattern && rowOrder == startOrder_) buildSchedule(rowOrder, 1, {});
    return result;
}

int pnMatrix::eliminateFrom(int first, std::vector<int>& rowOrder, std::size_t workLimit, bool release) {
    int result = forwardFrom(first, rowOrder, workLimit, release);
    // The lists of the columns done went with their steps.
    if (release) columnRowsDropped_ = true;
    if (result == 0) substituteBack(rowOrder);
    return result;
}

int pnMatrix::forwardFrom(int first, std::vector<int>& rowOrder, std::size_t workLimit, bool release) {
    const int N = size();
    for (int k = first; k <= N; ++k) {
        if (columnRowsDropped_ || k > columnsListed_) listColumnsTo(k);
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
        const Row& pivotRow = rows_[iKr - 1];
        const std::size_t pivotSlot = static_cast<std::size_t>(cursor_[iKr - 1]);
        const int* pivotColumns = pivotRow.columns.data() + pivotSlot;
        const double* pivot = pivotRow.values.data() + pivotSlot;
        const std::size_t length = pivotRow.size() - pivotSlot;
        double pivotValue = *pivot;
        double pivotRhs = rhs_[iKr - 1];
        // Rows below with a zero in column k are left alone, and so are the
        // columns the pivot row lacks: with a finite pivot row and finite
        // multipliers their update changes at most the sign of a zero. Where
        // either is not finite, NaN reaches rows and columns the sparse
        // update does not visit, and the dense elimination finishes the job.
        bool finite = finiteFrom(pivot, length, pivotRhs);
        if (below_.size() < inColumn.size()) below_.resize(inColumn.size());
        std::size_t rowsBelow = 0;
        for (std::size_t n = 0; finite && n < inColumn.size(); ++n) {
            int ir = inColumn[n];
            if (position_[ir - 1] <= k) continue;
            double a = rows_[ir - 1].values[cursor_[ir - 1]];
            double z = a / pivotValue;
            finite = std::isfinite(z);
            // Field by field, as the runs and the fill are.
            Below& row = below_[rowsBelow++];
            row.ir = ir;
            row.updated = a != 0.0;
            row.z = z;
        }
        if (!finite) return eliminateDensely(k, rowOrder, workLimit);
        if (fill_.size() < length) fill_.resize(length);
        for (std::size_t n = 0; n < rowsBelow; ++n) {
            const Below& row = below_[n];
            if (row.updated) {
                work_ += length + rows_[row.ir - 1].size();
                subtractMultiple(row.ir, row.z, pivotColumns, pivot, length);
                rhs_[row.ir - 1] = rhs_[row.ir - 1] - row.z * pivotRhs;
            }
            ++cursor_[row.ir - 1];
        }
        if (release) {
            // The pivot row gets no more fill, so it gives back the room it
            // kept to grow. The step's list is not read again until the next
            // elimination: its memory goes back too, and the lists are built
            // again from the rows when they are needed (never, when this one
            // fails).
            Row& pivoted = rows_[iKr - 1];
            if (cursor_[iKr - 1] > 0) {
                packEliminated(iKr);  // shrinks the row too
            } else if (const std::size_t room = pivoted.columns.capacity() - pivoted.size();
                       room >= 8 && room > pivoted.size() / 16) {
                pivoted.columns.shrink_to_fit();
                pivoted.values.shrink_to_fit();
            }
            std::vector<int>().swap(columnRows_[k - 1]);
        }
        if (work_ > workLimit) return workLimitExceeded;
    }
    return 0;
}

void pnMatrix::listEntry(int row, int column) {
    if (column > columnsListed_) return;
    columnRows_[column - 1].push_back(row);
    if (columnsListed_ < size()) ++listedEntries_[row - 1];
}

void pnMatrix::listColumnsTo(int column) {
    const int N = size();
    if (columnRowsDropped_) {
        for (std::vector<int>& rows : columnRows_) rows.clear();
        columnsListed_ = 0;
        listedEntries_.assign(static_cast<std::size_t>(N), 0);
        columnRowsDropped_ = false;
    }
    if (column <= columnsListed_) return;
    // A block of columns at a time, each at least as many as all before, so
    // that an elimination which ends early lists little and every row is
    // looked at a few times only. Each row's entries in the block follow
    // the ones it has listed.
    const int first = columnsListed_ + 1;
    const int last = std::min(N, std::max({column, 2 * columnsListed_, columnsListed_ + 1024}));
    std::vector<std::size_t> count(static_cast<std::size_t>(last - first + 1), 0);
    for (int r = 1; r <= N; ++r) {
        const std::vector<int>& columns = rows_[r - 1].columns;
        for (std::size_t e = static_cast<std::size_t>(listedEntries_[r - 1]); e < columns.size() && columns[e] <= last; ++e)
            ++count[static_cast<std::size_t>(columns[e] - first)];
    }
    for (int c = first; c <= last; ++c) columnRows_[c - 1].reserve(count[static_cast<std::size_t>(c - first)]);
    for (int r = 1; r <= N; ++r) {
        const std::vector<int>& columns = rows_[r - 1].columns;
        std::size_t e = static_cast<std::size_t>(listedEntries_[r - 1]);
        for (; e < columns.size() && columns[e] <= last; ++e) columnRows_[columns[e] - 1].push_back(r);
        listedEntries_[r - 1] = static_cast<int>(e);
    }
    columnsListed_ = last;
    if (last == N) std::vector<int>().swap(listedEntries_);
}

void pnMatrix::buildSchedule(const std::vector<int>& rowOrder, int first, const std::vector<int>& filled) {
    // For every step, the rows below that store the pivot column and the
    // place in each of every entry of the pivot row's tail; a row that
    // lacks one of them is open and makes its step go entry by entry when
    // its multiplier is not zero. Too large a schedule is not kept. Steps
    // before `first` stay as they are: the order changed only from step
    // first on, and the pattern is the one they were built for but for the
    // fill of the rows in `filled`, all below position first. Fill there
    // lies in columns after first, so those steps update the same rows; the
    // places, counts and openness of the filled rows' updates are worked
    // out again.
    const int N = size();
    listColumnsTo(size());
    Schedule& s = schedule_;
    if (first == 1) {
        s.stepStart.assign(N + 1, 0);
        s.updates.clear();
        s.slots.clear();
    }
    const std::size_t kept = s.stepStart[first - 1];
    s.updates.resize(kept);
    s.steps.resize(N);
    if (first > 1) s.slots.resize(s.steps[first - 1].slots);
    s.pattern = ~0u;
    s.pivotSlot = cursor_;
    const std::size_t limit = 2 * storedEntries() + (std::size_t{1} << 20);
    // The updates to work out: the kept ones of filled rows, then step by
    // step the new ones. Until its places are worked out, an update's slot
    // holds its step.
    std::vector<std::size_t> keptRedo;
    if (!filled.empty()) {
        std::vector<char> isFilled(static_cast<std::size_t>(N), 0);
        for (int r : filled) isFilled[r - 1] = 1;
        for (int k = 1; k < first; ++k)
            for (std::size_t u = s.stepStart[k - 1]; u < s.stepStart[k]; ++u)
                if (isFilled[s.updates[u].row]) {
                    s.updates[u].slot = k;
                    keptRedo.push_back(u);
                }
    }
    std::size_t slotCount = s.slots.size();
    for (int p = 1; p <= N; ++p) position_[rowOrder[p - 1] - 1] = p;
    for (int k = first; k <= N; ++k) {
        const int iKr = rowOrder[k - 1];
        const auto length = static_cast<std::uint32_t>(rows_[iKr - 1].size() - static_cast<std::size_t>(s.pivotSlot[iKr - 1]));
        s.steps[k - 1] = Schedule::Step{iKr - 1, length, slotCount};
        for (int ir : columnRows_[k - 1]) {
            if (position_[ir - 1] <= k) continue;
            // Field by field, as the elimination's records are.
            Schedule::Update& update = s.updates.emplace_back();
            update.row = ir - 1;
            update.slot = k;
            slotCount += length;
        }
        if (slotCount > limit) {
            s = Schedule();
            return;
        }
        s.stepStart[k] = s.updates.size();
    }
    // Row by row, every place looked up in a table of the row's entries by
    // column; an open row's places are never read.
    s.slots.resize(slotCount, 0);
    std::vector<std::size_t> rowStart(static_cast<std::size_t>(N) + 1, 0);
    std::vector<std::size_t> ofRow(keptRedo.size() + s.updates.size() - kept);
    for (std::size_t u : keptRedo) ++rowStart[s.updates[u].row + 1];
    for (std::size_t u = kept; u < s.updates.size(); ++u) ++rowStart[s.updates[u].row + 1];
    for (int r = 1; r <= N; ++r) rowStart[r] += rowStart[r - 1];
    std::vector<std::size_t> next(rowStart.begin(), rowStart.end() - 1);
    for (std::size_t u : keptRedo) ofRow[next[s.updates[u].row]++] = u;
    for (std::size_t u = kept; u < s.updates.size(); ++u) ofRow[next[s.updates[u].row]++] = u;
    std::vector<int> place(N, -1);
    for (int r = 1; r <= N; ++r) {
        if (rowStart[r - 1] == rowStart[r]) continue;
        const Row& row = rows_[r - 1];
        for (std::size_t e = 0; e < row.size(); ++e) place[row.columns[e] - 1] = static_cast<int>(e);
        for (std::size_t n = rowStart[r - 1]; n < rowStart[r]; ++n) {
            const std::size_t u = ofRow[n];
            Schedule::Update& update = s.updates[u];
            const int k = update.slot;
            const Schedule::Step& step = s.steps[k - 1];
            const Row& pivotRow = rows_[step.row];
            const int* pivot = pivotRow.columns.data() + s.pivotSlot[step.row];
            const int* pivotEnd = pivotRow.columns.data() + pivotRow.size();
            update.slot = place[k - 1];
            update.work = static_cast<std::uint32_t>(step.length + row.size());
            update.open = false;
            int* slot = &s.slots[step.slots + (u - s.stepStart[k - 1]) * step.length];
            for (const int* e = pivot; e != pivotEnd; ++e, ++slot) {
                *slot = place[*e - 1];
                if (*slot < 0) {
                    *slot = 0;
                    update.open = true;
                    break;
                }
            }
        }
        for (int column : row.columns) place[column - 1] = -1;
    }
    s.pattern = patternVersion_;
    s.rowOrder = rowOrder;
}

int pnMatrix::replay(std::size_t workLimit) {
    // Returns N + 1 when every step was taken, 0 when the work passed the
    // limit, else the step that needs the entry-by-entry elimination: a
    // zero pivot, a row or multiplier that is not finite, or an open row.
    // A row with a zero in the pivot column is neither updated nor counted,
    // as in the entry-by-entry elimination.
    const int N = size();
    const Schedule& s = schedule_;
    rowValues_.resize(static_cast<std::size_t>(N));
    for (int r = 0; r < N; ++r) rowValues_[r] = rows_[r].values.data();
    double* const* values = rowValues_.data();
    double* rhs = rhs_.data();
    std::size_t work = work_;
    int k = 1;
    for (; k <= N; ++k) {
        const Schedule::Step step = s.steps[k - 1];
        const double* pivot = values[step.row] + s.pivotSlot[step.row];
        const std::size_t length = step.length;
        const double pivotValue = *pivot;
        const double pivotRhs = rhs[step.row];
        if (pivotValue == 0.0 || !finiteFrom(pivot, length, pivotRhs)) break;
        const Schedule::Update* updates = s.updates.data() + s.stepStart[k - 1];
        const std::size_t count = s.stepStart[k] - s.stepStart[k - 1];
        // The multipliers first: a step the schedule cannot take changes nothing.
        if (multipliers_.size() < count) multipliers_.resize(count);
        double* multiplier = multipliers_.data();
        bool stop = false;
        for (std::size_t u = 0; u < count; ++u) {
            const double a = values[updates[u].row][updates[u].slot];
            const double z = a / pivotValue;
            if (a != 0.0 && (updates[u].open || !std::isfinite(z))) stop = true;
            multiplier[u] = z;
        }
        if (stop) break;
        const int* places = s.slots.data() + step.slots;
        for (std::size_t u = 0; u < count; ++u, places += length) {
            const Schedule::Update& update = updates[u];
            double* row = values[update.row];
            if (row[update.slot] == 0.0) continue;
            const double z = multiplier[u];
            work += update.work;
            subtractScaledAt(row, places, z, pivot, length);
            rhs[update.row] = rhs[update.row] - z * pivotRhs;
        }
        if (work > workLimit) {
            work_ = work;
            return 0;
        }
    }
    work_ = work;
    return k;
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
        const Row& row = rows_[r - 1];
        for (std::size_t e = findColumn(row, first); e < row.size(); ++e)
            dense[d * width + static_cast<std::size_t>(row.columns[e] - first)] = row.values[e];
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
        std::size_t stored = findColumn(row, first);
        Row merged;
        merged.columns.assign(row.columns.begin(), row.columns.begin() + static_cast<std::ptrdiff_t>(stored));
        merged.values.assign(row.values.begin(), row.values.begin() + static_cast<std::ptrdiff_t>(stored));
        for (int c = first; c <= N; ++c) {
            bool isStored = stored < row.size() && row.columns[stored] == c;
            double v = at(r, c);
            if (isStored) ++stored;
            if (!isStored && v == 0.0) continue;
            if (!isStored) listEntry(r, c);
            merged.columns.push_back(c);
            merged.values.push_back(v);
        }
        std::swap(row, merged);
        cursor_[r - 1] = static_cast<int>(findColumn(row, p));
        rhs_[r - 1] = at(r, n);
    }
    ++patternVersion_;
    return result;
}

void pnMatrix::substituteBack(const std::vector<int>& rowOrder) {
    // Last position first: R * x = b with R upper triangular in pivot order,
    // each row's pivot at its cursor. An unknown that is not finite turns
    // every row that lacks its column into NaN, as 0 * inf and 0 * NaN are.
    // unknown_ holds each unknown solved so far by its column.
    const int N = size();
    unknown_.resize(N);
    double* unknown = unknown_.data();
    int nonFinite = 0;
    for (int p = N; p >= 1; --p) {
        int ir = rowOrder[p - 1];
        const Row& r = rows_[ir - 1];
        const std::size_t pivot = static_cast<std::size_t>(cursor_[ir - 1]);
        const int* columns = r.columns.data();
        const double* values = r.values.data();
        const std::size_t end = r.size();
        double x = rhs_[ir - 1];
        if (nonFinite == 0) {
            for (std::size_t e = pivot + 1; e < end; ++e) x = x - values[e] * unknown[columns[e] - 1];
        } else {
            int seen = 0;
            for (std::size_t e = pivot + 1; e < end; ++e) {
                double solved = unknown[columns[e] - 1];
                seen += !std::isfinite(solved);
                x = x - values[e] * solved;
            }
            if (seen < nonFinite) x = std::numeric_limits<double>::quiet_NaN();
        }
        rhs_[ir - 1] = x / r.values[pivot];
        unknown[p - 1] = rhs_[ir - 1];
        if (!std::isfinite(rhs_[ir - 1])) ++nonFinite;
    }
}
