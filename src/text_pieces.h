#ifndef KALVEX_TEXT_PIECES_H
#define KALVEX_TEXT_PIECES_H

// Text of many items (records, and the lines between them) formatted in
// pieces by several threads at once and written in order: the echo and the
// report of a large network are megabytes of numbers.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "text_sink.h"

class pnWorkers;

// Writes items [first, last) to out, exactly as one call for a larger range
// would write them.
using pnItemFormat = std::function<void(std::size_t first, std::size_t last, pnTextSink& out)>;

// The text of items [first, last) in pieces of about equal numbers of items,
// each formatted by whichever thread takes it first.
class pnTextPieces {
public:
    pnTextPieces(std::size_t first, std::size_t last, int pieces, pnItemFormat format);

    // Formats the pieces no thread has taken yet, one after another, until
    // none is left or *stop holds. A piece there is no memory for is left to
    // write.
    void formatSome(const std::atomic<bool>* stop = nullptr);
    // Once every call of formatSome has returned: whether every piece is formatted.
    bool complete() const { return formatted_.load() == pieces_.size(); }
    // Writes the text to stream in order, formatting there what is not yet.
    void write(std::FILE* stream) const;

private:
    std::size_t begin(std::size_t piece) const { return first_ + (last_ - first_) * piece / pieces_.size(); }

    std::size_t first_, last_;
    pnItemFormat format_;
    std::vector<std::string> pieces_;
    std::vector<std::uint8_t> done_;  // per piece, written by the thread that formats it
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> formatted_{0};
};

// Threads worth starting to format a text of this many items, beside the
// one that writes it: none for small texts or a single core.
int pnFormatHelpers(std::size_t items);

// Writes items [0, count) to stream in order: shared with the team's
// threads when there is a team (in rounds of a bounded size, each round
// written while the next is formatted), else formatted as it is written.
// The bytes are the same either way.
void pnWriteItems(std::FILE* stream, std::size_t count, const pnItemFormat& format, pnWorkers* team);

#endif
