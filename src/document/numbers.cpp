#include "document/numbers.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The blanks atof and atoi skip, as isspace has them in the C locale.
bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The powers of ten a double holds exactly.
constexpr double exactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int largestExactPower = 22;
constexpr std::uint64_t largestExactInteger = std::uint64_t{1} << 53;

// Reads a plain decimal text of at most 17 characters whose digits, point
// removed, make an integer a double holds exactly and whose scale is an
// exact power of ten: the value is then one multiplication or division of
// two exact doubles, rounded once, so exactly what atof gives. False for any
// other text, value unchanged. At most 17 digits always fit 64 bits.
bool readExactDecimal(std::string_view text, double& value) {
    if (text.size() > 17) return false;
    const char* at = text.data();
    const char* const end = at + text.size();
    const bool negative = at < end && *at == '-';
    at += negative;
    const char* const first = at;
    std::uint64_t digits = 0;
    for (; at < end && isDigit(*at); ++at) digits = digits * 10 + static_cast<unsigned>(*at - '0');
    int scale = 0;
    if (at < end && *at == '.') {
        const char* const fraction = ++at;
        for (; at < end && isDigit(*at); ++at) digits = digits * 10 + static_cast<unsigned>(*at - '0');
        scale = -static_cast<int>(at - fraction);
        if (at - first == 1) return false;  // a point without digits
    } else if (at == first) {
        return false;
    }
    if (at < end) {
        if (*at != 'e' && *at != 'E') return false;
        ++at;
        const bool negativeExponent = at < end && *at == '-';
        at += at < end && (*at == '-' || *at == '+');
        if (at == end) return false;
        int exponent = 0;
        for (; at < end && isDigit(*at); ++at)
            if (exponent <= largestExactPower + 17) exponent = exponent * 10 + (*at - '0');
        if (at != end) return false;
        scale += negativeExponent ? -exponent : exponent;
    }
    if (digits > largestExactInteger) return false;
    double magnitude = static_cast<double>(digits);
    if (digits != 0) {
        if (scale < -largestExactPower || scale > largestExactPower) return false;
        magnitude = scale < 0 ? magnitude / exactPowersOfTen[-scale] : magnitude * exactPowersOfTen[scale];
    }
    value = negative ? -magnitude : magnitude;
    return true;
}

}  // namespace

pnNumberRead pnScanNumber(std::string_view text) {
    const std::string terminated(text);
    char* end = nullptr;
    double value = std::strtod(terminated.c_str(), &end);
    return {value, static_cast<std::size_t>(end - terminated.c_str())};
}

pnIntegerRead pnScanInteger(std::string_view text) {
    // atoi is strtol in base 10 made an int; where that does not fit, the
    // value is saturated instead of wrapped.
    const std::string terminated(text);
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(terminated.c_str(), &end, 10);
    bool fits = errno != ERANGE && value >= INT_MIN && value <= INT_MAX;
    int saturated = value < 0 ? INT_MIN : INT_MAX;
    return {fits ? static_cast<int>(value) : saturated, static_cast<std::size_t>(end - terminated.c_str()), fits};
}

bool pnReadPlainNumber(std::string_view text, double& value) {
    // For a plain decimal text std::from_chars rounds exactly as atof does,
    // at a fraction of its cost; short exact ones cost less still without
    // it. Begun by a digit or a point (after a minus), a text it reads whole
    // is plain: infinities, NaN, hexadecimal, a sign of '+', blanks and
    // values out of range (overflow, underflow) are left to atof's reading.
    const std::size_t first = !text.empty() && text[0] == '-' ? 1 : 0;
    if (first < text.size() && (isDigit(text[first]) || text[first] == '.')) {
        if (readExactDecimal(text, value)) return true;
        double read;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), read);
        if (error == std::errc() && end == text.data() + text.size()) {
            value = read;
            return true;
        }
    }
    return false;
}

int pnReadInteger(std::string_view text) {
    // Up to nine digits always fit an int.
    std::size_t first = !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() > first && text.size() - first <= 9) {
        int value = 0;
        std::size_t at = first;
        for (; at < text.size() && isDigit(text[at]); ++at) value = value * 10 + (text[at] - '0');
        if (at == text.size()) return first == 1 ? -value : value;
    }
    return pnScanInteger(text).value;
}

bool pnReadPlainInteger(std::string_view text, int& value) {
    const std::size_t first = !text.empty() && text[0] == '-' ? 1 : 0;
    const std::size_t digits = text.size() - first;
    if (digits == 0 || digits > 9 || (text[first] == '0' && digits > 1)) return false;
    int read = 0;
    for (std::size_t at = first; at < text.size(); ++at) {
        if (!isDigit(text[at])) return false;
        read = read * 10 + (text[at] - '0');
    }
    value = first == 1 ? -read : read;
    return true;
}

bool pnIsPlainNumber(std::string_view text) {
    std::size_t i = 0, n = text.size();
    if (i < n && (text[i] == '-' || text[i] == '+')) ++i;
    std::size_t digits = 0;
    for (; i < n && isDigit(text[i]); ++i) ++digits;
    if (i < n && text[i] == '.')
        for (++i; i < n && isDigit(text[i]); ++i) ++digits;
    if (digits == 0) return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '-' || text[i] == '+')) ++i;
        std::size_t exponentDigits = 0;
        for (; i < n && isDigit(text[i]); ++i) ++exponentDigits;
        if (exponentDigits == 0) return false;
    }
    return i == n;
}

bool pnIsReadWhole(std::string_view text, std::size_t length) {
    if (length == 0) return false;
    for (std::size_t i = length; i < text.size(); ++i)
        if (!isBlank(text[i])) return false;
    return true;
}
