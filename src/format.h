#ifndef KALVEX_FORMAT_H
#define KALVEX_FORMAT_H

#include <string>

// Appends `value` exactly as printf's "%f" writes it (six decimals,
// correctly rounded, ties to even, the sign of negative zero kept), without
// printf's cost: large reports print millions of numbers.
void appendFixed(std::string& out, double value);
void appendInteger(std::string& out, int value);
// Writes the shortest decimal text that reads back as the same double, as
// std::to_chars does ("0.1", "-0", "1e-07", "288182.5717093"; "nan" and
// "inf" for the others), to out, which has room for shortestLength
// characters; returns its end. Large tables print millions of numbers.
constexpr int shortestLength = 24;  // "-2.2250738585072014e-308"
char* writeShortest(char* out, double value);
// Writes value in decimal to out, which has room for 11 characters; returns its end.
char* writeInteger(char* out, int value);

#endif
