#ifndef KALVEX_ERROR_H
#define KALVEX_ERROR_H

#include <stdexcept>
#include <string>

// The one error type of the program: the exact text to print and the exit
// status. Thrown where a run must stop; the entry point prints it, on
// standard output with the report and on standard error with the other
// formats (others catch it only to add to what is said, and throw it on).
class pnError : public std::runtime_error {
public:
    pnError(const std::string& message, int status = 1)
        : std::runtime_error(message), status(status) {}
    int status;
};

// printf-style formatting of an error message.
std::string pnFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif
