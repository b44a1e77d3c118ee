#include "format.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Writes value's decimal digits to end backwards, at least minimumDigits of
// them (leading zeros); returns where they start.
char* writeDigitsBackwards(char* end, std::uint64_t value, int minimumDigits = 1) {
    static const char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char* const last = end;
    auto writePair = [&end](unsigned pair) {
        *--end = pairs[2 * pair + 1];
        *--end = pairs[2 * pair];
    };
    // Eight digits at a time as two independent halves.
    while (value >= 100000000) {
        const unsigned low = static_cast<unsigned>(value % 100000000);
        value /= 100000000;
        const unsigned right = low % 10000, left = low / 10000;
        writePair(right % 100);
        writePair(right / 100);
        writePair(left % 100);
        writePair(left / 100);
    }
    unsigned rest = static_cast<unsigned>(value);
    for (; rest >= 100; rest /= 100) writePair(rest % 100);
    if (rest >= 10)
        writePair(rest);
    else
        *--end = static_cast<char>('0' + rest);
    while (last - end < minimumDigits) *--end = '0';
    return end;
}

}  // namespace

char* writeFixed(char* out, double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    // value = mantissa * 2^exponent; beyond 2^63 and for NaN and infinities
    // the C library writes it.
    const std::uint64_t mantissa = biased == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
    const int exponent = biased == 0 ? -1074 : biased - 1075;
    if (biased == 0x7ff || exponent > 10)
        return out + std::snprintf(out, fixedLength, "%f", value);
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
    if (bits >> 63) *out++ = '-';
    // Most values are far below 2^64 millionths, where the division is cheap.
    const bool small = (millionths >> 64) == 0;
    const std::uint64_t low = static_cast<std::uint64_t>(millionths);
    char digits[32];
    char* const end = digits + sizeof digits;
    char* first = writeDigitsBackwards(end, small ? low % 1000000u : static_cast<std::uint64_t>(millionths % 1000000u), 6);
    *--first = '.';
    first = writeDigitsBackwards(first, small ? low / 1000000u : static_cast<std::uint64_t>(millionths / 1000000u));
    std::memcpy(out, first, static_cast<std::size_t>(end - first));
    return out + (end - first);
}

void appendFixed(std::string& out, double value) {
    char text[fixedLength];
    out.append(text, writeFixed(text, value));
}

void appendInteger(std::string& out, int value) {
    char text[11];
    out.append(text, writeInteger(text, value));
}

namespace {

// The shortest digits of a double by Ryu's digit removal (Ulf Adams, 2018),
// on exact integers: for 2^-13 <= |value| < 2^52 the rounding interval
// scaled by 10^k (value * 10^k about 10^17) fits in 128 bits, so its bounds
// and their remainders are exact without Ryu's tables. Gives the digits and
// the power of ten of the last one; false outside that range.
__extension__ typedef unsigned __int128 u128;

constexpr u128 powerOfTen(int k) { return k == 0 ? u128{1} : 10 * powerOfTen(k - 1); }
constexpr u128 powersOfTen[] = {powerOfTen(0),  powerOfTen(1),  powerOfTen(2),  powerOfTen(3),  powerOfTen(4),
                                powerOfTen(5),  powerOfTen(6),  powerOfTen(7),  powerOfTen(8),  powerOfTen(9),
                                powerOfTen(10), powerOfTen(11), powerOfTen(12), powerOfTen(13), powerOfTen(14),
                                powerOfTen(15), powerOfTen(16), powerOfTen(17), powerOfTen(18), powerOfTen(19),
                                powerOfTen(20), powerOfTen(21)};

bool shortestDigits(std::uint64_t mantissa, int exponent, bool boundary, std::uint64_t& digits, int& power) {
    // value = mantissa * 2^exponent, mantissa in [2^52, 2^53).
    const int binaryPower = exponent + 52;  // floor(log2(value))
    if (binaryPower < -13 || binaryPower >= 52) return false;
    // Bounds halfway to the neighbours, in units of 2^(exponent - 2).
    const int shift = 2 - exponent;  // 3 .. 67
    const std::uint64_t mv = 4 * mantissa, mm = mv - (boundary ? 1 : 2);  // upper bound: mv + 2
    // floor(log10(2^binaryPower)), one below the value's decade at most, so
    // that value * 10^k lies in [10^16, 10^19).
    const int decade = binaryPower >= 0 ? (binaryPower * 78913) >> 18 : -((-binaryPower * 78913 + 262143) >> 18);
    const int k = 17 - decade;  // 2 .. 21: mp * 10^k < 2^126
    const u128 scale = powersOfTen[k];
    const u128 mask = (u128{1} << shift) - 1;
    const u128 exact = u128{mv} * scale;
    const u128 lower = exact - u128{mv - mm} * scale, upper = exact + 2 * scale;
    std::uint64_t vm = static_cast<std::uint64_t>(lower >> shift);
    std::uint64_t vr = static_cast<std::uint64_t>(exact >> shift);
    std::uint64_t vp = static_cast<std::uint64_t>(upper >> shift);
    // Round half to even: the bounds belong to the value when its mantissa is even.
    const bool acceptBounds = mantissa % 2 == 0;
    bool vmIsTrailingZeros = acceptBounds && (lower & mask) == 0;
    bool vrIsTrailingZeros = (exact & mask) == 0;
    if (!acceptBounds && (upper & mask) == 0) --vp;
    int removed = 0;
    std::uint64_t output;
    if (vmIsTrailingZeros || vrIsTrailingZeros) {
        int lastRemovedDigit = 0;
        // Drops the last digit of all three, noting whether vr's dropped
        // digits before this one were all zeros.
        auto removeDigit = [&] {
            vrIsTrailingZeros &= lastRemovedDigit == 0;
            lastRemovedDigit = static_cast<int>(vr % 10);
            vr /= 10;
            vp /= 10;
            vm /= 10;
            ++removed;
        };
        while (vp / 10 > vm / 10) {
            vmIsTrailingZeros &= vm % 10 == 0;
            removeDigit();
        }
        if (vmIsTrailingZeros)
            while (vm % 10 == 0) removeDigit();
        if (vrIsTrailingZeros && lastRemovedDigit == 5 && vr % 2 == 0) lastRemovedDigit = 4;
        output = vr + ((vr == vm && (!acceptBounds || !vmIsTrailingZeros)) || lastRemovedDigit >= 5);
    } else {
        bool roundUp = false;
        while (vp / 100 > vm / 100) {
            roundUp = vr % 100 >= 50;
            vr /= 100;
            vp /= 100;
            vm /= 100;
            removed += 2;
        }
        while (vp / 10 > vm / 10) {
            roundUp = vr % 10 >= 5;
            vr /= 10;
            vp /= 10;
            vm /= 10;
            ++removed;
        }
        output = vr + (vr == vm || roundUp);
    }
    digits = output;
    power = removed - k;
    return true;
}

// digits * 10^power as printf's %f or %e would write it, whichever is
// shorter (%f on a tie), as std::to_chars does; power is -38 .. 17 here.
char* writeDecimal(char* out, std::uint64_t digits, int power) {
    char buffer[20];
    const char* first = writeDigitsBackwards(buffer + sizeof buffer, digits);
    const int n = static_cast<int>(buffer + sizeof buffer - first);
    const int scientificPower = power + n - 1;
    const int magnitude = scientificPower < 0 ? -scientificPower : scientificPower;
    const int scientificLength = n + (n > 1) + 4;
    const int fixedLength = power >= 0 ? n + power : (n > -power ? n + 1 : 2 - power);
    if (scientificLength < fixedLength) {
        *out++ = first[0];
        if (n > 1) {
            *out++ = '.';
            for (int i = 1; i < n; ++i) *out++ = first[i];
        }
        *out++ = 'e';
        *out++ = scientificPower < 0 ? '-' : '+';
        *out++ = static_cast<char>('0' + magnitude / 10);
        *out++ = static_cast<char>('0' + magnitude % 10);
    } else if (power >= 0) {
        for (int i = 0; i < n; ++i) *out++ = first[i];
        for (int i = 0; i < power; ++i) *out++ = '0';
    } else if (n > -power) {
        const int point = n + power;  // digits before the point
        for (int i = 0; i < point; ++i) *out++ = first[i];
        *out++ = '.';
        for (int i = point; i < n; ++i) *out++ = first[i];
    } else {
        *out++ = '0';
        *out++ = '.';
        for (int i = 0; i < -power - n; ++i) *out++ = '0';
        for (int i = 0; i < n; ++i) *out++ = first[i];
    }
    return out;
}

}  // namespace

char* writeShortest(char* out, double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    std::uint64_t digits;
    int power;
    if (biased > 0 && biased < 0x7ff &&
        shortestDigits(fraction | (std::uint64_t{1} << 52), biased - 1075, fraction == 0 && biased > 1, digits,
                       power)) {
        if (bits >> 63) *out++ = '-';
        return writeDecimal(out, digits, power);
    }
    // Zero, integers from 2^52, tiny numbers, infinities and NaN.
    return std::to_chars(out, out + shortestLength, value).ptr;
}

char* writeInteger(char* out, int value) {
    if (value < 0) *out++ = '-';
    const std::uint64_t magnitude = value < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(value) : value;
    char buffer[20];
    const char* first = writeDigitsBackwards(buffer + sizeof buffer, magnitude);
    const std::size_t n = static_cast<std::size_t>(buffer + sizeof buffer - first);
    std::memcpy(out, first, n);
    return out + n;
}
