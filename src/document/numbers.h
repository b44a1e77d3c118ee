#ifndef KALVEX_DOCUMENT_NUMBERS_H
#define KALVEX_DOCUMENT_NUMBERS_H

// Attribute values read as numbers exactly as atof and atoi read them, and
// where the reading stopped, so that the loader and the document checks
// agree on every value.

#include <cstddef>
#include <string_view>

struct pnNumberRead {
    double value;
    std::size_t length;  // characters read, leading blanks included; 0 when no number
};

struct pnIntegerRead {
    int value;           // atoi's value where it is defined; saturated where the digits do not fit an int
    std::size_t length;  // characters read, leading blanks included; 0 when no integer
    bool fits;           // false when the digits lie outside the range of int
};

pnNumberRead pnScanNumber(std::string_view text);
pnIntegerRead pnScanInteger(std::string_view text);
// Reads a plain decimal text as std::from_chars does, exactly as atof reads
// it, and returns true; false (value unchanged) for any other text, which
// only atof reads as atof does.
bool pnReadPlainNumber(std::string_view text, double& value);
int pnReadInteger(std::string_view text);
// Reads an integer text that names its value exactly (no blanks, no sign
// but a minus, no leading zeros, at most nine digits) and returns true;
// false (value unchanged) for any other text.
bool pnReadPlainInteger(std::string_view text, int& value);

// True when `text` is digits with an optional sign, point and exponent and
// nothing else: atof reads such a text whole.
bool pnIsPlainNumber(std::string_view text);

// True when everything of `text` after its first `length` characters is
// blank, so that a number of that length was read whole.
bool pnIsReadWhole(std::string_view text, std::size_t length);

#endif
