#include "watch.h"

#include <cstring>

#include "system.h"

namespace {

// splitmix64's finaliser: a bijective mix of all 64 bits.
std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

// Each word is mixed with its place in the state on its own and the mixed
// words are summed, so that no word waits for the one before it.
class StateHash {
public:
    void add(std::uint64_t word) {
        const std::uint64_t place = ++count_;
        const std::uint64_t mixed = mix(word ^ (place * 0x9e3779b97f4a7c15ULL));
        low_ += mixed;
        high_ += (mixed ^ 0xd6e8feb86659fd93ULL) * (place * 2 + 1);
    }
    // Numbers compare as numbers: -0.0 hashes as +0.0.
    void add(double value) {
        if (value == 0.0) value = 0.0;
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        add(bits);
    }
    std::pair<std::uint64_t, std::uint64_t> value() const { return {mix(low_ ^ count_), mix(high_ + count_)}; }

private:
    std::uint64_t count_ = 0;
    std::uint64_t low_ = 0x243f6a8885a308d3ULL;
    std::uint64_t high_ = 0x13198a2e03707344ULL;
};

}  // namespace

bool pnPlainWatch::repeats(const pnSystem& system) {
    StateHash hash;
    for (const pnNode& node : system.nodes) {
        hash.add(node.pressure);
        hash.add(node.demand);
    }
    for (const pnLine& line : system.lines) hash.add(line.flow);
    for (int r = 1; r <= system.nodeCount; ++r) hash.add(system.matrix.rhs(r));
    for (int row : system.rowOrder) hash.add(static_cast<std::uint64_t>(row));
    return !seen_.insert(hash.value()).second;
}

bool pnPlainWatch::stalled(int call, double error) {
    if (bestCall_ == 0 || error < bestError_) {
        bestError_ = error;
        bestCall_ = call;
        return false;
    }
    return call - bestCall_ >= stallLimit;
}
