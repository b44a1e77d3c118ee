#ifndef KALVEX_TEST_SUPPORT_H
#define KALVEX_TEST_SUPPORT_H

#include <functional>
#include <memory>
#include <string>

#include "system.h"

// A document written to a temporary file for as long as the object lives.
class TempDocument {
public:
    explicit TempDocument(const std::string& text);
    ~TempDocument();
    TempDocument(const TempDocument&) = delete;
    TempDocument& operator=(const TempDocument&) = delete;
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
};

// Everything `action` writes to standard output.
std::string captureOutput(const std::function<void()>& action);

// A network loaded from document text, with the loader's echo.
struct Loaded {
    std::unique_ptr<pnSystem> system;
    std::string echo;
};
Loaded load(const std::string& documentText);

// The largest absolute node imbalance of a solved system, every
// ConstantPressure node counted with its supply as demand.
double largestImbalance(const pnSystem& system);

#endif
