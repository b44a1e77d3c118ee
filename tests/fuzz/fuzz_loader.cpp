// libFuzzer target: the plain reader against the streaming reader, and the
// streaming reader against the tree reader, on one document, the plain
// reader also cut into pieces; any difference in status, echo, records,
// side information or raw records is a crash.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "document/readers.h"
#include "fuzz_support.h"
#include "loader_equality.h"

namespace {

std::string documentPath;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    documentPath = startFuzzing("loader");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    writeFuzzInput(documentPath, data, size);
    // The loader reads into memory the sanitizers do not watch: the plain
    // reader's scan once more where they do.
    pnIsPlainDocument(std::string(reinterpret_cast<const char*>(data), size));
    std::string plain = describeLoad(documentPath.c_str(), pnReader::Plain);
    // Cut into pieces, the plain reader reads the same.
    for (int pieces : {2, 3, 7})
        if (describeLoad(documentPath.c_str(), pnReader::Plain, pieces) != plain) {
            std::fprintf(stderr, "plain reader in %d pieces differs from it whole\n", pieces);
            std::abort();
        }
    std::string streaming = describeLoad(documentPath.c_str(), pnReader::Streaming);
    std::string tree = describeLoad(documentPath.c_str(), pnReader::Tree);
    if (plain != streaming || streaming != tree) {
        std::fprintf(stderr, "plain reader:\n%s\nstreaming reader:\n%s\ntree reader:\n%s\n", plain.c_str(),
                     streaming.c_str(), tree.c_str());
        std::abort();
    }
    return 0;
}
