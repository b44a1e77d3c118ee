#ifndef KALVEX_FUZZ_SUPPORT_H
#define KALVEX_FUZZ_SUPPORT_H

#include <libxml/parser.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

inline void ignoreXmlDiagnostics(void*, const char*, ...) {}

// What every fuzz target sets up once: reports and the XML library's
// diagnostics go nowhere, and the loader's input file lives in memory.
inline std::string startFuzzing(const char* name) {
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    xmlSetGenericErrorFunc(nullptr, ignoreXmlDiagnostics);
    return "/dev/shm/kalvex-fuzz-" + std::string(name) + "-" + std::to_string(getpid()) + ".xml";
}

// The loader reads files: each input is written to that file first.
inline void writeFuzzInput(const std::string& path, const std::uint8_t* data, std::size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    std::fwrite(data, 1, size, file);
    std::fclose(file);
}

#endif
