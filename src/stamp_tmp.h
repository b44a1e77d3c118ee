/*
 * Prints a labelled monotonic time and minor page-fault counts to stderr.
 */
#pragma once
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <time.h>
#include <sys/resource.h>
inline void pnStamp(const char* what) {
    /* Looked up on the first call only; any value, even an empty one, turns it on. */
    static bool on = std::getenv("KTIMES") != nullptr;
    if (!on) return;
    timespec t; clock_gettime(CLOCK_MONOTONIC, &t);
    rusage u; getrusage(RUSAGE_SELF, &u);
    rusage v; getrusage(RUSAGE_THREAD, &v);
    std::fprintf(stderr, "T %ld.%06ld %s %s [%ld %ld]\n", (long)t.tv_sec, t.tv_nsec / 1000, what, "", u.ru_minflt, v.ru_minflt);
}
