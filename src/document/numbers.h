#ifndef KALVEX_DOCUMENT_NUMBERS_H
#define KALVEX_DOCUMENT_NUMBERS_H

// Attribute values read as numbers exactly as atof and atoi read them.

#include <string_view>

double pnReadNumber(std::string_view text);
int pnReadInteger(std::string_view text);

#endif
