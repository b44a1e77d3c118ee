#ifndef KALVEX_FORMAT_H
#define KALVEX_FORMAT_H

#include <string>

// Appends `value` exactly as printf's "%f" writes it (six decimals,
// correctly rounded, ties to even, the sign of negative zero kept), without
// printf's cost: large reports print millions of numbers.
void appendFixed(std::string& out, double value);
void appendInteger(std::string& out, int value);

#endif
