// Attribute values read as numbers: the fast paths give exactly what atof
// and atoi give, over the forms documents use and many random values.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "document/numbers.h"

namespace {

// A number as the loader reads it: the fast path where it applies, atof's
// reading otherwise.
double readNumber(const std::string& text) {
    double value;
    // value is uninitialised until the fast path accepts the text, so it is read only when that
    // call returns true.
    return pnReadPlainNumber(text, value) ? value : pnScanNumber(text).value;
}

// Comparing bytes keeps -0 apart from 0 and lets a NaN match itself, which == would not. A failed
// assertion here leaves only this helper, so the caller goes on with its next text.
void expectAtof(const std::string& text) {
    double expected = std::atof(text.c_str()), actual = readNumber(text);
    ASSERT_EQ(std::memcmp(&expected, &actual, sizeof expected), 0)
        << "'" << text << "': " << actual << " against atof's " << expected;
    // What the fast path takes is a plain number, read whole: the document
    // checks take its word for it.
    double plain;
    if (pnReadPlainNumber(text, plain)) {
        ASSERT_EQ(std::memcmp(&expected, &plain, sizeof expected), 0) << "'" << text << "'";
        // The implication runs one way. The fast path may decline a plain number, but what it
        // accepts must also count as plain and as read to its end.
        ASSERT_TRUE(pnIsPlainNumber(text) && pnIsReadWhole(text, pnScanNumber(text).length)) << "'" << text << "'";
    }
}

// For texts whose value fits an int only, as atoi is undefined beyond that range;
// IntegersBeyondIntSaturate covers the rest.
void expectAtoi(const std::string& text) {
    const int expected = std::atoi(text.c_str());
    ASSERT_EQ(pnReadInteger(text), expected) << "'" << text << "'";
    // Plain is the value's own decimal form (or "-0") of at most nine
    // digits, which the checks then take as read.
    const std::size_t digits = text.size() - (!text.empty() && text[0] == '-');
    // "-123456789" has nine digits after its sign and is plain, while "1234567890" has ten and is
    // not. "007" differs from "7", so it is not plain either. "-0" needs its own test because
    // to_string(0) gives "0".
    const bool plain = digits <= 9 && (text == std::to_string(expected) || text == "-0");
    // The starting value shows whether a refused text leaves the output untouched.
    int read = 12345;
    ASSERT_EQ(pnReadPlainInteger(text, read), plain) << "'" << text << "'";
    ASSERT_EQ(read, plain ? expected : 12345) << "'" << text << "'";
}

TEST(Numbers, FormsAsAtofReadsThem) {
    // Several texts sit on rounding edges. 9007199254740993 is 2^53 + 1, halfway between two
    // doubles, and goes to the even 9007199254740992. 2.4703282292062327e-324 lies just under half
    // the smallest double and becomes 0. "1e" reads as 1, since an exponent without digits is left
    // out.
    for (const char* text :
         {"", "0", "-0", "12.5", "12.5m", " 7", "\t7", "+5", ".5", "5.", "-.5", "-5.", ".", "-", "e5", "1e", "1e+",
          "1e-3", "1E3", "1e400", "-1e400", "1e-400", "4.9e-324", "2.4703282292062327e-324", "2.2250738585072011e-308",
          "1.7976931348623157e308", "1.7976931348623158e308", "0x1p4", "0X10", "inf", "-Infinity", "nan", "nan(1)",
          "1,5", "1 2", "00012", "1.000000000000000000000000001", "9007199254740993", "0.1", "123456789012345678901234567890",
          "1e0000000000000000000000000000001", "-0.0e-0"})
        expectAtof(text);
}

TEST(Numbers, RandomValuesAsAtofReadsThem) {
    // The fixed seed yields the same texts on each run, so a failure can be repeated.
    std::mt19937_64 random(7);
    char text[64];
    for (int i = 0; i < 200000; ++i) {
        std::uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        const char* format = i % 4 == 0 ? "%.17g" : i % 4 == 1 ? "%g" : i % 4 == 2 ? "%.6f" : "%.3e";
        // Odd rounds print the raw bits as a double, infinities and NaNs included. Even rounds
        // print a value below 2^13, as 53 bits are scaled by 2^-40. The "%.6f" format falls on
        // even rounds only, which matters: a raw double near 1e308 would need over 300 digits and
        // be cut off at 64 characters.
        std::snprintf(text, sizeof text, format, i % 2 ? value : std::ldexp(static_cast<double>(bits >> 11), -40));
        expectAtof(text);
    }
    // Digit strings near the halfway points and the ends of the range.
    for (int i = 0; i < 100000; ++i) {
        std::string digits = std::to_string(random() % 100000000000000000ull);
        // The digits 12345 become "1.23455", with the final 5 pushing the value towards a
        // midpoint. Exponents run from -330 to 329, past both ends of the double range.
        std::string text = (i % 3 ? "" : "-") + digits.substr(0, 1) + "." + digits.substr(1) + "5" +
                           (i % 5 ? "e" + std::to_string(static_cast<int>(random() % 660) - 330) : "");
        expectAtof(text);
    }
}

// Both sides of every bound of the exact decimal reading: digits that a
// double holds exactly or not, scales that are exact powers of ten or not.
TEST(Numbers, ShortDecimalsAtTheEdgesAsAtofReadsThem) {
    // The bounds are 2^53 = 9007199254740992, up to which every integer is exact, and 10^22, the
    // largest power of ten a double holds exactly. Within both, one multiplication or division
    // rounds once and is correct; 1e23 or 1e-23 already falls outside.
    for (const char* text :
         {"9007199254740992", "9007199254740993", "9007199254740991e22", "9007199254740993e-22", "1e22", "1e23",
          "1e-22", "1e-23", "123456789012345e22", "123456789012345e-22", "1234567890123456789", "12345678901234567890",
          "0.000000000000000000000000000000123", "-000000000000000000000000000123.45e-3", "1.e22", ".1e-21",
          "3.1415926535897932", "0.30000000000000004", "8.98846567431158e307", "4.9e-324", "0e99999", "-0e-99999",
          "1e1000", "1e-1001", "00000000000000000000000000", "0.0000000000000000000000000e0", "10000000000000000000000",
          "100000000000000000000000", "1.5e+0", "1.5E-0", "99e20", "99e21", "-0.000", "7.", "-.25"})
        expectAtof(text);
}

TEST(Numbers, RandomShortDecimalsAsStrtodReadsThem) {
    std::mt19937_64 random(13);
    for (int i = 0; i < 300000; ++i) {
        // The random shift varies the length from a single digit to twenty.
        std::string digits = std::to_string(random() >> (random() % 64));
        if (i % 7 == 0) digits = "000" + digits;
        // The point may fall before the first digit or after the last, giving forms such as ".5"
        // and "5.".
        const std::size_t point = random() % (digits.size() + 1);
        std::string text = (i % 3 ? "" : "-") + digits.substr(0, point) + (i % 5 ? "." : "") + digits.substr(point);
        if (i % 2) text += (i % 4 == 1 ? "e" : "E") + std::to_string(static_cast<int>(random() % 61) - 30);
        double expected = std::strtod(text.c_str(), nullptr), actual;
        // Stricter than expectAtof: the fast path must accept every one of these texts, with
        // exponents from -30 to 30. The assertion also keeps actual from being read unset.
        ASSERT_TRUE(pnReadPlainNumber(text, actual)) << "'" << text << "'";
        ASSERT_EQ(std::memcmp(&expected, &actual, sizeof expected), 0)
            << "'" << text << "': " << actual << " against strtod's " << expected;
    }
}

TEST(Numbers, IntegersAsAtoiReadsThem) {
    for (const char* text : {"", "0", "-0", "2", "2.9", " 3", "+3", "-4", "x", "123456789", "-123456789", "1234567890",
                             "2147483647", "-2147483648", "007", "-01", "00", "1e3", "12abc", "-", "--1"})
        expectAtoi(text);
    std::mt19937 random(11);
    // The divisor runs from 1 to 1000, so it is never zero and the values vary in length.
    for (int i = 0; i < 100000; ++i) expectAtoi(std::to_string(static_cast<int>(random()) / (1 + i % 1000)));
}

// 2147483647 and 2147483648 both read as INT_MAX, and only fits tells them apart. 4294967298 is
// 2^32 + 2, which would come out as 2 if the upper bits were simply dropped.
TEST(Numbers, IntegersBeyondIntSaturate) {
    struct Case {
        const char* text;
        int value;
        bool fits;
    } cases[] = {{"2147483647", INT_MAX, true},         {"-2147483648", INT_MIN, true},
                 {"2147483648", INT_MAX, false},        {"-2147483649", INT_MIN, false},
                 {"4294967298", INT_MAX, false},        {"99999999999999999999999", INT_MAX, false},
                 {" -99999999999x", INT_MIN, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        pnIntegerRead read = pnScanInteger(c.text);
        EXPECT_EQ(read.value, c.value);
        EXPECT_EQ(read.fits, c.fits);
        EXPECT_EQ(pnReadInteger(c.text), c.value);
    }
}

// Lengths count leading blanks: " 12.5 " gives 5 for the number and 3 for the integer. Trailing
// blanks do not stop a text from being read whole, but "10 m" is not whole because of the m, nor
// is an empty text, where nothing was read. "0x10" is 4 long as a number and 1 as an integer,
// which stops after the 0.
TEST(Numbers, WhereTheReadingStops) {
    struct Case {
        const char* text;
        std::size_t numberLength, integerLength;
        bool plain, numberWhole;
    } cases[] = {
        {"12.5", 4, 2, true, true},   {" 12.5 ", 5, 3, false, true}, {"12.5m", 4, 2, false, false},
        {"-8,5", 2, 2, false, false}, {"", 0, 0, false, false},      {"abc", 0, 0, false, false},
        {"1e", 1, 1, false, false},   {"+.5e-3", 6, 0, true, true},  {"inf", 3, 0, false, true},
        {"0x10", 4, 1, false, true},  {".", 0, 0, false, false},     {"10 m", 2, 2, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        pnNumberRead number = pnScanNumber(c.text);
        EXPECT_EQ(number.length, c.numberLength);
        EXPECT_EQ(pnScanInteger(c.text).length, c.integerLength);
        EXPECT_EQ(pnIsPlainNumber(c.text), c.plain);
        EXPECT_EQ(pnIsReadWhole(c.text, number.length), c.numberWhole);
        double expected = std::atof(c.text);
        EXPECT_EQ(std::memcmp(&number.value, &expected, sizeof expected), 0);
    }
}

}  // namespace
