// libFuzzer target: kalvex-import on one .inp text, in process; a document
// it writes is then loaded and solved like any other.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <utility>

#include "document/loader.h"
#include "error.h"
#include "fuzz_support.h"
#include "importer.h"
#include "system.h"

namespace {

std::string documentPath;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    documentPath = startFuzzing("import");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream model(std::string(reinterpret_cast<const char*>(data), size));
    pnImporter::Options options;
    options.resolve = size % 2 == 1;  // both conversions, by the input's length
    pnImporter importer(options);
    if (!importer.convert(model)) return 0;
    {
        std::ofstream document(documentPath);
        importer.writeDocument(document);
    }
    // What the importer writes must load and pass the line checks; solving
    // it may still fail.
    try {
        pnDocument document = pnLoadDocument(documentPath.c_str(), pnLoadOptions());
        pnSystem system(std::move(document.nodes), std::move(document.lines));
        try {
            system.checkLines();
        } catch (const pnError&) {
            std::abort();
        }
        system.analyze();
        system.print();
    } catch (const pnError& error) {
        if (std::string(error.what()) == "XML Error") std::abort();
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
