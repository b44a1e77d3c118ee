// libFuzzer target: the whole run on one document, in process. The loader
// reads files, so each input is written to a file in memory first; the
// report goes to /dev/null.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>

#include "document/loader.h"
#include "error.h"
#include "fuzz_support.h"
#include "system.h"

namespace {

std::string documentPath;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    documentPath = startFuzzing("document");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FILE* file = std::fopen(documentPath.c_str(), "wb");
    if (!file) std::abort();
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    try {
        pnDocument document = pnLoadDocument(documentPath.c_str(), pnLoadOptions());
        pnSystem system(std::move(document.nodes), std::move(document.lines));
        system.checkLines();
        system.analyze();
        system.print();
    } catch (const pnError&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
