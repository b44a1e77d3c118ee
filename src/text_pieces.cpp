#include "text_pieces.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "workers.h"

namespace {

// Below this many items a text is formatted where it is written: starting
// threads would cost more than they save.
constexpr std::size_t parallelItems = 4096;
// A piece has at least this many items, so that taking it costs little
// beside formatting it; a round at most roundItems (some 800 kB of text,
// two rounds held at a time: the memory stays small beside the solver's).
constexpr std::size_t pieceItems = 512;
constexpr std::size_t roundItems = std::size_t{1} << 13;
constexpr unsigned maxHelpers = 3;

}  // namespace

pnTextPieces::pnTextPieces(std::size_t first, std::size_t last, int pieces, pnItemFormat format)
    : first_(first), last_(last), format_(std::move(format)), pieces_(static_cast<std::size_t>(std::max(pieces, 1))),
      done_(pieces_.size(), 0) {}

void pnTextPieces::formatSome(const std::atomic<bool>* stop) {
    for (std::size_t piece; (piece = next_++) < pieces_.size();) {
        if (stop && stop->load(std::memory_order_relaxed)) return;
        try {
            std::string text;
            text.reserve(100 * (begin(piece + 1) - begin(piece)));
            pnTextSink out(text);
            format_(begin(piece), begin(piece + 1), out);
            out.flush();
            pieces_[piece] = std::move(text);
            done_[piece] = 1;
            ++formatted_;
        } catch (const std::bad_alloc&) {
        }
    }
}

void pnTextPieces::write(std::FILE* stream) const {
    for (std::size_t piece = 0; piece < pieces_.size(); ++piece) {
        if (done_[piece]) {
            std::fwrite(pieces_[piece].data(), 1, pieces_[piece].size(), stream);
        } else {
            pnTextSink out(stream);
            format_(begin(piece), begin(piece + 1), out);
        }
    }
}

int pnFormatHelpers(std::size_t items) {
    // One core is left to damped Newton, which may be setting up beside.
    const unsigned cores = pnUsableCores();
    if (items < parallelItems || cores < 3) return 0;
    return static_cast<int>(std::min(maxHelpers, cores - 2));
}

void pnWriteItems(std::FILE* stream, std::size_t count, const pnItemFormat& format, pnWorkers* team) {
    if (!team || team->size() == 1) {
        pnTextSink out(stream);
        format(0, count, out);
        return;
    }
    const int threads = team->size();
    std::unique_ptr<pnTextPieces> previous;
    for (std::size_t first = 0; first < count; first += roundItems) {
        const std::size_t last = std::min(count, first + roundItems);
        const int pieces = static_cast<int>(std::min<std::size_t>(4 * threads, (last - first) / pieceItems + 1));
        auto round = std::make_unique<pnTextPieces>(first, last, pieces, format);
        team->run(threads, [&](int part) {
            if (part == 0 && previous)
                previous->write(stream);
            else
                round->formatSome();
        });
        previous = std::move(round);
    }
    if (previous) previous->write(stream);
}
