/*
 * Formats printf-style text in two passes, first measuring the length on a copy of the arguments
 * because a va_list cannot be read twice.
 */
#include "error.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

std::string pnFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::vector<char> text(static_cast<size_t>(size > 0 ? size : 0) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    return std::string(text.data());
}
