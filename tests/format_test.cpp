/*
 * Holds the program's own number formatting to the standard library's output, character for
 * character: fixed notation against printf's %f, integers against std::to_string and the shortest
 * form against std::to_chars. Each helper formats one value both ways, and the tests feed it
 * chosen edge cases and then many random values. The generators have fixed seeds, so a failure can
 * be repeated.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "format.h"

namespace {

std::string printfFixed(double value) {
    char text[400];
    // The largest double takes 309 digits before the point, so with sign, point, six decimals and
    // terminator it fits in 400.
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

// A failure prints the value in hexadecimal, which identifies the double exactly where a decimal
// figure might be rounded.
void expectLikePrintf(double value) {
    std::string text;
    appendFixed(text, value);
    ASSERT_EQ(text, printfFixed(value)) << std::hexfloat << value;
}

// Multiples of 1/128 have up to seven decimals, so some fall exactly between two millionths:
// 0.0078125 lies midway between 0.007812 and 0.007813, and the tie must go the way printf takes
// it.
TEST(Format, FixedIsPrintfsFixed) {
    const double inf = std::numeric_limits<double>::infinity();
    for (double v : {0.0, -0.0, 1.0, -1.0, 0.5, 1e-7, -1e-7, 4.9999995e-7, 5e-7, 5.0000001e-7, 0.0078125, 0.0234375,
                     -0.0078125, 2.5e-6, 288182.571709, 1e15, 9.2e18, 1e19, 1e300, -1e300, 4.9e-324, 2.2e-308, inf,
                     -inf, std::nan(""), -std::nan("")})
        expectLikePrintf(v);
    // Exact ties between millionths, and random values over every scale.
    for (int k = -2000; k <= 2000; ++k) expectLikePrintf(k / 128.0 + 0.0);
    std::mt19937_64 random(42);
    for (int i = 0; i < 300000; ++i) {
        std::uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        // Random bits mostly give huge or tiny numbers, which say little about rounding at six
        // decimals. Those are scaled to a binary exponent from -30 to 49; NaN fails both
        // comparisons and is tested as it is.
        if (std::fabs(value) > 1e22 || std::fabs(value) < 1e-12) value = std::ldexp(value, -std::ilogb(value) + static_cast<int>(random() % 80) - 30);
        expectLikePrintf(value);
        // Figures between -1000 and 1000 with at most six decimals, which should print without
        // visible rounding.
        expectLikePrintf(static_cast<double>(static_cast<std::int64_t>(random() % 2000000001) - 1000000000) / 1e6);
    }
}

TEST(Format, Integers) {
    for (int v : {0, 7, -7, 10, 99, 100, 123456789, std::numeric_limits<int>::min(),
                  std::numeric_limits<int>::max()}) {
        std::string text;
        appendInteger(text, v);
        EXPECT_EQ(text, std::to_string(v));
        // The longest int, -2147483648, takes 11 characters.
        char written[12];
        EXPECT_EQ(std::string(written, writeInteger(written, v)), std::to_string(v));
    }
}

void expectLikeToChars(double value) {
    char expected[64], written[shortestLength];
    const char* expectedEnd = std::to_chars(expected, expected + sizeof expected, value).ptr;
    const std::string text(expected, static_cast<std::size_t>(expectedEnd - expected));
    ASSERT_EQ(std::string(written, writeShortest(written, value)), text)
        << std::hexfloat << value;
}

// The shortest form is std::to_chars's, digit for digit: at the edges of
// the exact fast range, at powers of two (whose lower neighbour is nearer),
// at powers of ten, and on random bit patterns and engineering figures.
TEST(Format, ShortestIsToChars) {
    const double inf = std::numeric_limits<double>::infinity();
    for (double v : {0.0, -0.0, 0.1, 0.3, 1.0 / 3, 2.0 / 3, 1e-7, 5e-324, 2.2250738585072014e-308, 1e300, inf, -inf,
                     std::nan(""), 0x1p-13, 0x1p-14, 0x1p52, 0x1p53, 4503599627370495.5, 9007199254740991.0,
                     288182.571709, 9797.17157303846, 15.000200000000001})
        expectLikeToChars(v);
    // From the smallest subnormal to the largest power of two a double can hold, each with its
    // neighbours on both sides.
    for (int e = -1074; e <= 1023; ++e) {
        const double p = std::ldexp(1.0, e);
        expectLikeToChars(p);
        expectLikeToChars(std::nextafter(p, 0.0));
        expectLikeToChars(std::nextafter(p, inf));
    }
    for (double p = 1e-6; p < 1e18; p *= 10) {
        expectLikeToChars(p);
        expectLikeToChars(std::nextafter(p, 0.0));
        expectLikeToChars(std::nextafter(p, inf));
    }
    std::mt19937_64 random(12);
    for (int i = 0; i < 300000; ++i) {
        // Exponents around the fast range, and anything at all.
        std::uint64_t bits = random();
        // Keeps the sign and the 52 fraction bits and sets the exponent field to 1003 to 1082,
        // which is 2^-20 to 2^59.
        bits = (bits & 0x800fffffffffffffULL) | (static_cast<std::uint64_t>(1023 - 20 + random() % 80) << 52);
        double v;
        std::memcpy(&v, &bits, sizeof v);
        expectLikeToChars(v);
        bits = random();
        std::memcpy(&v, &bits, sizeof v);
        expectLikeToChars(v);
        expectLikeToChars(static_cast<double>(static_cast<std::int64_t>(random() % 2000000001) - 1000000000) / 1e6);
    }
}

}  // namespace
