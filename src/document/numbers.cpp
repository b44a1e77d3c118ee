#include "numbers.h"

#include <cstdlib>
#include <string>

double pnReadNumber(std::string_view text) { return std::atof(std::string(text).c_str()); }

int pnReadInteger(std::string_view text) { return std::atoi(std::string(text).c_str()); }
