#ifndef KALVEX_FUZZ_SUPPORT_H
#define KALVEX_FUZZ_SUPPORT_H

#include <libxml/parser.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

inline void ignoreXmlDiagnostics(void*, const char*, ...) {}

// What both fuzz targets set up once: reports and the XML library's
// diagnostics go nowhere, and the loader's input file lives in memory.
inline std::string startFuzzing(const char* name) {
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    xmlSetGenericErrorFunc(nullptr, ignoreXmlDiagnostics);
    return "/dev/shm/kalvex-fuzz-" + std::string(name) + "-" + std::to_string(getpid()) + ".xml";
}

#endif
