#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "format.h"

namespace {

std::string printfFixed(double value) {
    char text[400];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

void expectLikePrintf(double value) {
    std::string text;
    appendFixed(text, value);
    ASSERT_EQ(text, printfFixed(value)) << std::hexfloat << value;
}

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
        if (std::fabs(value) > 1e22 || std::fabs(value) < 1e-12) value = std::ldexp(value, -std::ilogb(value) + static_cast<int>(random() % 80) - 30);
        expectLikePrintf(value);
        expectLikePrintf(static_cast<double>(static_cast<std::int64_t>(random() % 2000000001) - 1000000000) / 1e6);
    }
}

TEST(Format, Integers) {
    for (int v : {0, 7, -7, 123456789, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
        std::string text;
        appendInteger(text, v);
        EXPECT_EQ(text, std::to_string(v));
    }
}

}  // namespace
