#include "document/numbers.h"

#include <charconv>
#include <cstdlib>
#include <string>

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// True when text is all of a plain decimal number: an optional minus,
// digits with an optional point, an optional exponent. For such text
// std::from_chars rounds exactly as atof does.
bool isPlainDecimal(std::string_view text) {
    std::size_t at = 0, digits = 0;
    if (at < text.size() && text[at] == '-') ++at;
    for (; at < text.size() && isDigit(text[at]); ++at) ++digits;
    if (at < text.size() && text[at] == '.')
        for (++at; at < text.size() && isDigit(text[at]); ++at) ++digits;
    if (digits == 0) return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        std::size_t exponentDigits = 0;
        for (; at < text.size() && isDigit(text[at]); ++at) ++exponentDigits;
        if (exponentDigits == 0) return false;
    }
    return at == text.size();
}

}  // namespace

double pnReadNumber(std::string_view text) {
    if (isPlainDecimal(text)) {
        double value;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // Out of range (overflow, underflow) is left to atof, which says
        // what it makes of it.
        if (error == std::errc() && end == text.data() + text.size()) return value;
    }
    return std::atof(std::string(text).c_str());
}

int pnReadInteger(std::string_view text) {
    // Up to nine digits cannot overflow an int.
    std::size_t at = text.size() > 0 && text[0] == '-' ? 1 : 0;
    if (text.size() > at && text.size() - at <= 9) {
        int value = 0;
        std::size_t i = at;
        for (; i < text.size() && isDigit(text[i]); ++i) value = value * 10 + (text[i] - '0');
        if (i == text.size()) return at == 1 ? -value : value;
    }
    return std::atoi(std::string(text).c_str());
}
