#include "document/numbers.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <string>

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The blanks atof and atoi skip, as isspace has them in the C locale.
bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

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

double pnReadNumber(std::string_view text) {
    double value;
    return pnReadPlainNumber(text, value) ? value : pnScanNumber(text).value;
}

bool pnReadPlainNumber(std::string_view text, double& value) {
    // For a plain decimal text std::from_chars rounds exactly as atof does,
    // at a fraction of its cost. Begun by a digit or a point (after a minus),
    // a text it reads whole is plain: infinities, NaN, hexadecimal, a sign of
    // '+', blanks and values out of range (overflow, underflow) are left to
    // atof's reading.
    const std::size_t first = !text.empty() && text[0] == '-' ? 1 : 0;
    if (first < text.size() && (isDigit(text[first]) || text[first] == '.')) {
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
