#ifndef KALVEX_WATCH_H
#define KALVEX_WATCH_H

#include <cstdint>
#include <set>
#include <utility>

class pnSystem;

// Tells when the plain iteration can no longer balance the network: it has
// come back to a state it was in before, or its smallest error has not
// improved for a long run of calls.
class pnPlainWatch {
public:
    // Records the state after a call; true when an earlier call left the
    // same state. States are compared through a 128-bit hash of every
    // pressure, demand, flow, pending correction and the pivot order.
    bool repeats(const pnSystem& system);
    // True when `call` is the stallLimit-th call after the one that brought
    // the smallest error so far.
    bool stalled(int call, double error);

    static constexpr int stallLimit = 100;

private:
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen_;
    double bestError_ = 0.0;
    int bestCall_ = 0;
};

#endif
