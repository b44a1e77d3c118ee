#ifndef KALVEX_MATRIX_H
#define KALVEX_MATRIX_H

#include <cstddef>
#include <cstdint>
#include <vector>

// The nodal coefficient matrix of the plain iteration: N stored rows, one per
// node, never moved; columns 1..N belong to the nodes' unknowns and column
// N+1 (kept apart, `rhs`) holds the right-hand side before a solve and the
// solution after it. All numbers passed in and out are 1-based.
//
// Only entries that were ever written or filled in by elimination are stored;
// the pattern persists from one solve to the next, so after the first call
// assembly and elimination find every entry in place. Each stored row is kept
// sorted by column, its columns and its values in two arrays, so that a
// stretch of the pivot row's columns that a row below holds side by side,
// in the same order, is updated by one plain loop over the values. An
// elimination that leaves the pattern and the pivot order as it found them
// records its updates with every entry's place, and the next one replays
// them while it meets no zero pivot, no value that is not finite and no row
// that needs fill.
class pnMatrix {
public:
    void resize(int n);
    int size() const { return static_cast<int>(rows_.size()); }

    // Room for this many entries in the row and in the column of the same
    // number, so that assembly does not grow them one by one.
    void reserve(int row, std::size_t entries);
    // The stored entry (row, column), created as 0.0 when absent.
    double& at(int row, int column);
    // Where the entry (row, column), created when absent, lies in its row:
    // valid while patternVersion() stays the same. A hint, such as where
    // the entry lay before fill came in, is where the search begins when
    // the entry lies there or after it.
    int slot(int row, int column, int hint = -1);
    double& entry(int row, int slot) { return rows_[row - 1].values[slot]; }
    // Changes whenever an entry is created.
    unsigned patternVersion() const { return patternVersion_; }
    double value(int row, int column) const;
    double& rhs(int row) { return rhs_[row - 1]; }
    double rhs(int row) const { return rhs_[row - 1]; }
    // Sets every coefficient of the row to 0.0; the right-hand side stays.
    void clearCoefficients(int row);
    void clearCoefficients();  // of every row
    std::size_t storedEntries() const;
    // Entries visited by the last elimination's row updates.
    std::size_t work() const { return work_; }

    // Gaussian elimination in place through the pivot order: rowOrder[p-1] is
    // the stored row that pivots column p. A row is exchanged only when its
    // pivot is exactly zero, for the first position below with a nonzero
    // entry. Afterwards unknown j is rhs(rowOrder[j-1]). Returns 0, k + 1
    // for the column k that has no usable pivot, or workLimitExceeded when
    // the work passes workLimit.
    int eliminate(std::vector<int>& rowOrder, std::size_t workLimit = SIZE_MAX);
    static constexpr int workLimitExceeded = -1;

private:
    struct Row {
        std::vector<int> columns;  // ascending
        std::vector<double> values;
        std::size_t size() const { return columns.size(); }
    };

    void subtractMultiple(int row, double z, const int* pivotColumns, const double* pivotValues, std::size_t length);
    static bool finiteFrom(const double* pivot, std::size_t length, double pivotRhs);
    // Forward elimination of positions first..N as the dense algorithm does
    // it, every row and column visited; returns as eliminate does.
    int eliminateDensely(int first, std::vector<int>& rowOrder, std::size_t workLimit);
    // Forward elimination from step first on, entry by entry (forwardFrom),
    // then back substitution; return as eliminate does. The first
    // elimination releases memory as it goes (the room of rows that have
    // pivoted, the lists of columns done, the entries left of a pivot): it
    // builds most of the fill and is the one that ends the largest networks'
    // plain iteration; later ones keep what the next call will want again.
    int eliminateFrom(int first, std::vector<int>& rowOrder, std::size_t workLimit, bool release);
    int forwardFrom(int first, std::vector<int>& rowOrder, std::size_t workLimit, bool release);
    void substituteBack(const std::vector<int>& rowOrder);
    // The entries of a row that has pivoted, left of its pivot, are done
    // with: no update and no solve reads them again. The first elimination
    // keeps only their columns, packed, so that the pattern it leaves (which
    // the next elimination's fill, replay and work count depend on) can be
    // put back, with 0.0 values, once it succeeds or once anything reads or
    // writes the matrix again.
    void packEliminated(int row);
    void restorePacked();
    std::vector<std::uint8_t> packedColumns_;  // per packed row, its columns' steps as LEB128 numbers
    std::vector<std::size_t> packedStart_;     // per row, where its packed columns begin
    std::vector<int> packedCount_;             // per row, how many columns it packed
    bool packed_ = false;
    static const int* gallop(const int* it, const int* end, int column);

    // The updates of an elimination whose pattern and pivot order stay as
    // they are, with every entry's place worked out once: a flat program of
    // steps, each a pivot row and the updates of the rows below it.
    struct Schedule {
        struct Step {
            int row;              // pivot row, 0-based
            std::uint32_t length; // entries of its tail, the pivot's included
            std::size_t slots;    // where the places of its updates begin in `slots`, `length` each
        };
        struct Update {
            int row;              // stored row updated, 0-based
            int slot;             // its entry in the pivot column
            std::uint32_t work;   // entries the update counts: the pivot row's tail and the row
            bool open;            // it lacks an entry of the pivot row's tail
        };
        unsigned pattern = ~0u;
        std::vector<int> rowOrder;
        std::vector<int> pivotSlot;          // per stored row, its pivot entry
        std::vector<Step> steps;
        std::vector<std::size_t> stepStart;  // updates of step k: [stepStart[k-1], stepStart[k])
        std::vector<Update> updates;
        std::vector<int> slots;
    };
    void buildSchedule(const std::vector<int>& rowOrder, int first, const std::vector<int>& filled);
    // The rows that gained fill in an elimination from a step the schedule
    // could not take, while recordFilled_.
    std::vector<int> filledRows_;
    bool recordFilled_ = false;
    int replay(std::size_t workLimit);
    Schedule schedule_;
    // Of one replay: every row's values, which may move while the pattern
    // stays, and the multipliers of the step under way.
    std::vector<double*> rowValues_;
    std::vector<double> multipliers_;

    std::vector<Row> rows_;
    // The rows that store each column, 0-based, for the first columnsListed_
    // columns. The first elimination drops each step's list as it goes
    // (columnRowsDropped_); they are listed again a block of columns at a
    // time as a later elimination reaches them, and in full for a schedule.
    // Until all are, listedEntries_[r-1] counts the entries of row r listed,
    // those in the columns listed.
    std::vector<std::vector<int>> columnRows_;
    int columnsListed_ = 0;
    bool columnRowsDropped_ = false;
    std::vector<int> listedEntries_;
    bool firstElimination_ = true;
    // Lists the entry just stored, where its column is listed.
    void listEntry(int row, int column);
    // Lists the columns up to `column` at least.
    void listColumnsTo(int column);
    // An entry of the pivot row's tail that the row being updated lacks: the
    // place in the row it goes before, and its place in the tail.
    struct Fill {
        std::size_t before;
        std::size_t pivot;
    };
    std::vector<Fill> fill_;
    // The rows below the pivot that store its column, in the step under way:
    // whether the update changes them (a nonzero entry there) and the multiplier.
    struct Below {
        int ir;
        bool updated;
        double z;
    };
    std::vector<Below> below_;
    // The entry of the row at its cursor when it lies in the column, else 0.
    double current(int row, int column) const {
        const Row& r = rows_[row - 1];
        std::size_t c = static_cast<std::size_t>(cursor_[row - 1]);
        return c < r.size() && r.columns[c] == column ? r.values[c] : 0.0;
    }

    std::vector<double> rhs_;
    std::vector<int> position_;
    std::vector<int> cursor_;
    std::vector<int> startOrder_;   // the pivot order an elimination began with
    std::vector<double> unknown_;   // back substitution: the unknowns by column
    std::size_t work_ = 0;
    unsigned patternVersion_ = 0;
};

#endif
