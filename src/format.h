#ifndef KALVEX_FORMAT_H
#define KALVEX_FORMAT_H

#include <string>

// Appends `value` exactly as printf's "%f" writes it (six decimals,
// correctly rounded, ties to even, the sign of negative zero kept), without
// printf's cost: large reports print millions of numbers.
void appendFixed(std::string& out, double value);
void appendInteger(std::string& out, int value);
// Appends the shortest decimal text that reads back as the same double
// ("0.1", "-0", "1e-07", "288182.5717093"); "nan" and "inf" for the others.
void appendShortest(std::string& out, double value);

#endif
