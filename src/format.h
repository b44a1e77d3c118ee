#ifndef KALVEX_FORMAT_H
#define KALVEX_FORMAT_H

#include <cstring>
#include <string>

// Writes `value` exactly as printf's "%f" writes it (six decimals,
// correctly rounded, ties to even, the sign of negative zero kept), without
// printf's cost: large reports print millions of numbers. out has room for
// fixedLength characters; returns its end. appendFixed appends the same.
constexpr int fixedLength = 320;  // "-" and the 309 digits of DBL_MAX, ".000000", and a NUL
char* writeFixed(char* out, double value);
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

// Writes a string literal to out; returns its end.
template <std::size_t N>
char* writeLiteral(char* out, const char (&literal)[N]) {
    std::memcpy(out, literal, N - 1);
    return out + (N - 1);
}

#endif
