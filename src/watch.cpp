#include "watch.h"

#include <cstring>

#include "system.h"

namespace {

__extension__ typedef unsigned __int128 Product;

// splitmix64's finaliser: a bijective mix of all 64 bits.
std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

// The full 128-bit product folded to 64 bits: every bit of either factor
// reaches every bit of the result.
std::uint64_t multiplyFold(std::uint64_t a, std::uint64_t b) {
    const Product product = static_cast<Product>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// Two chains of multiply-folds, two words a link (wyhash's step), each
// with keys of its own: one multiplication per chain and pair of words,
// and the two chains run side by side.
class StateHash {
public:
    void add(std::uint64_t a, std::uint64_t b) {
        low_ = multiplyFold(a ^ 0xa0761d6478bd642fULL, b ^ low_);
        high_ = multiplyFold(a ^ 0x8bb84b93962eacc9ULL, b ^ high_ ^ 0x4b33a62ed433d4a3ULL);
    }
    // Numbers compare as numbers: -0.0 hashes as +0.0.
    static std::uint64_t bits(double value) {
        std::uint64_t word;
        std::memcpy(&word, &value, sizeof word);
        return word << 1 == 0 ? 0 : word;
    }
    void add(double a, double b) { add(bits(a), bits(b)); }
    std::pair<std::uint64_t, std::uint64_t> value() const { return {mix(low_), mix(high_ ^ 0xe7037ed1a0b428dbULL)}; }

private:
    std::uint64_t low_ = 0x243f6a8885a308d3ULL;
    std::uint64_t high_ = 0x13198a2e03707344ULL;
};

}  // namespace

bool pnPlainWatch::repeats(const pnSystem& system) {
    // The sections' lengths stay the same from call to call, so a word
    // left over at a section's end is paired with a constant.
    constexpr double spare = 0.5;
    StateHash hash;
    for (const pnNode& node : system.nodes) hash.add(node.pressure, node.demand);
    const std::size_t lines = system.lines.size();
    for (std::size_t i = 0; i + 1 < lines; i += 2) hash.add(system.lines[i].flow, system.lines[i + 1].flow);
    if (lines % 2 == 1) hash.add(system.lines[lines - 1].flow, spare);
    const int N = system.nodeCount;
    for (int r = 1; r < N; r += 2) hash.add(system.matrix.rhs(r), system.matrix.rhs(r + 1));
    if (N % 2 == 1) hash.add(system.matrix.rhs(N), spare);
    // Rows two to a word.
    const std::vector<int>& order = system.rowOrder;
    auto pair = [&](std::size_t p) {
        const auto first = static_cast<std::uint32_t>(order[p]);
        const auto second = p + 1 < order.size() ? static_cast<std::uint32_t>(order[p + 1]) : 0u;
        return std::uint64_t{first} << 32 | second;
    };
    for (std::size_t p = 0; p < order.size(); p += 4) hash.add(pair(p), p + 2 < order.size() ? pair(p + 2) : 0u);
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
