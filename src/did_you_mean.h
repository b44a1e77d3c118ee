#ifndef KALVEX_DID_YOU_MEAN_H
#define KALVEX_DID_YOU_MEAN_H

// "did you mean" hints for a name that is none of the known ones.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

// Edit distance with letter case ignored: insertions, deletions and
// substitutions of one character each count 1.
std::size_t pnEditDistance(std::string_view a, std::string_view b);

// "; did you mean NAME?" for the nearest of `names` (each read through
// nameOf), when it is near enough to be what was meant; empty otherwise.
template <typename Names, typename NameOf>
std::string pnDidYouMean(std::string_view text, const Names& names, NameOf nameOf) {
    std::string_view nearest;
    std::size_t best = std::string_view::npos;
    for (const auto& entry : names) {
        std::size_t distance = pnEditDistance(text, nameOf(entry));
        if (distance < best) {
            best = distance;
            nearest = nameOf(entry);
        }
    }
    if (best > std::max<std::size_t>(1, nearest.size() / 3) || best >= text.size()) return "";
    return "; did you mean " + std::string(nearest) + "?";
}

template <typename Names>
std::string pnDidYouMean(std::string_view text, const Names& names) {
    return pnDidYouMean(text, names, [](std::string_view name) { return name; });
}

#endif
