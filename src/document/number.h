#ifndef KALVEX_DOCUMENT_NUMBER_H
#define KALVEX_DOCUMENT_NUMBER_H

// How the document's attribute texts become numbers: as atof and atoi read
// them, with where the reading stopped, so that the loader and the document
// checks agree on every value.

#include <cstddef>
#include <string_view>

struct pnNumberRead {
    double value;
    std::size_t length;  // characters read, leading blanks included; 0 when no number
};

struct pnIntegerRead {
    int value;           // atoi's value where it is defined; saturated where the text does not fit an int
    std::size_t length;  // characters read, leading blanks included; 0 when no integer
    bool fits;           // false when the digits lie outside the range of int
};

// `text` ends at its first NUL, as the library delivers attribute values.
pnNumberRead pnReadNumber(const char* text);
pnIntegerRead pnReadInteger(const char* text);

// True when `text` is a decimal number, digits with an optional sign, point
// and exponent and nothing else: atof reads such a text whole.
bool pnIsPlainNumber(std::string_view text);

// True when everything from `text[length]` on is blank: the number was read
// whole.
bool pnIsReadWhole(std::string_view text, std::size_t length);

#endif
