#include "format.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

void appendDigits(std::string& out, std::uint64_t value, int minimumDigits) {
    char digits[24];
    char* first = digits + sizeof digits;
    do {
        *--first = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 || digits + sizeof digits - first < minimumDigits);
    out.append(first, digits + sizeof digits);
}

}  // namespace

void appendFixed(std::string& out, double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    // value = mantissa * 2^exponent; beyond 2^63 and for NaN and infinities
    // the C library writes it.
    const std::uint64_t mantissa = biased == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
    const int exponent = biased == 0 ? -1074 : biased - 1075;
    if (biased == 0x7ff || exponent > 10) {
        char text[400];
        std::snprintf(text, sizeof text, "%f", value);
        out += text;
        return;
    }
    // millionths = value * 10^6 rounded to the nearest integer, ties to even.
    __extension__ typedef unsigned __int128 u128;
    u128 millionths;
    if (exponent >= 0) {
        millionths = (u128{mantissa} << exponent) * 1000000u;
    } else {
        const int shift = -exponent;
        const u128 scaled = u128{mantissa} * 1000000u;  // below 2^73
        if (shift >= 75) {
            millionths = 0;  // below half a millionth
        } else {
            millionths = scaled >> shift;
            const u128 remainder = scaled - (millionths << shift);
            const u128 half = u128{1} << (shift - 1);
            if (remainder > half || (remainder == half && (millionths & 1))) ++millionths;
        }
    }
    if (bits >> 63) out.push_back('-');
    // Most values are far below 2^64 millionths, where the division is cheap.
    const bool small = (millionths >> 64) == 0;
    const std::uint64_t low = static_cast<std::uint64_t>(millionths);
    appendDigits(out, small ? low / 1000000u : static_cast<std::uint64_t>(millionths / 1000000u), 1);
    out.push_back('.');
    appendDigits(out, small ? low % 1000000u : static_cast<std::uint64_t>(millionths % 1000000u), 6);
}

void appendInteger(std::string& out, int value) {
    if (value < 0) out.push_back('-');
    std::uint64_t magnitude = value < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(value) : value;
    appendDigits(out, magnitude, 1);
}

void appendShortest(std::string& out, double value) {
    char text[32];
    std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}
