#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>

#include <unistd.h>

#include "error.h"
#include "system.h"

namespace {

const char* const version = "0.2.1";

// Loads, checks, solves and reports one network document.
int run(int argc, char** argv) {
    std::printf("Kalvex %s\n", version);
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return 0;
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::printf("usage: %s filename\n", argv[0] ? argv[0] : "kalvex");
        return argc == 2 ? 0 : 2;
    }
    pnSystem system(argv[1]);
    system.checkLines();
    system.analyze();
    std::fputs(system.solverNote.c_str(), stdout);
    system.print();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away is a write error to report, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    // Reports of large networks are megabytes: write them in large blocks.
    if (!isatty(STDOUT_FILENO)) std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    int status;
    try {
        status = run(argc, argv);
    } catch (const pnError& error) {
        std::fputs(error.what(), stdout);
        status = error.status;
    } catch (const std::bad_alloc&) {
        std::fputs("FATAL Error: Couldn't allocate memory.\n", stdout);
        status = 1;
    }
    // A report that did not reach its reader is no success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "kalvex: cannot write the output: %s\n", std::strerror(errno));
        return 1;
    }
    return status;
}
