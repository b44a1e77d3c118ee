#include "document/input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "error.h"

namespace {

// Magic numbers of gzip, xz and bzip2, which the XML library's own file
// reader would inflate without bound.
bool looksCompressed(const char* bytes, std::size_t length) {
    auto startsWith = [&](const char* magic, std::size_t size) {
        return length >= size && std::memcmp(bytes, magic, size) == 0;
    };
    return startsWith("\x1f\x8b", 2) || startsWith("\xfd" "7zXZ", 5) || startsWith("BZh", 3);
}

}  // namespace

pnDocumentInput::pnDocumentInput(const char* fileName) : name_(fileName) {
    // The parser asks for a few kilobytes at a time: read a file in larger
    // blocks than that (standard input keeps its own buffer, which outlives
    // this input).
    const bool isFile = name_ != "-";
    if (isFile) readBuffer_.resize(std::size_t{1} << 16);
    file_ = isFile ? std::fopen(fileName, "rb") : stdin;
    if (!file_) {
        std::fprintf(stderr, "kalvex: cannot open '%s': %s\n", fileName, std::strerror(errno));
        throw pnError("XML Error");
    }
    if (isFile) std::setvbuf(file_, readBuffer_.data(), _IOFBF, readBuffer_.size());
}

pnDocumentInput::~pnDocumentInput() {
    if (file_ != stdin) std::fclose(file_);
}

void pnDocumentInput::replay() {
    replaying_ = true;
    replayed_ = 0;
    keeping_ = false;
}

int pnDocumentInput::read(void* context, char* buffer, int length) {
    return static_cast<pnDocumentInput*>(context)->readSome(buffer, length);
}

int pnDocumentInput::readSome(char* buffer, int length) {
    if (length <= 0) return 0;
    if (replaying_) {
        std::size_t count = std::min(kept_.size() - replayed_, static_cast<std::size_t>(length));
        std::memcpy(buffer, kept_.data() + replayed_, count);
        replayed_ += count;
        if (replayed_ == kept_.size()) {
            replaying_ = false;
            kept_ = std::string();
        }
        if (count > 0) return static_cast<int>(count);
    }
    std::size_t count = std::fread(buffer, 1, static_cast<std::size_t>(length), file_);
    if (count == 0 && std::ferror(file_)) {
        error_ = errno;
        return -1;
    }
    if (bytesRead_ == 0 && looksCompressed(buffer, count)) {
        compressed_ = true;
        return -1;
    }
    bytesRead_ += count;
    if (keeping_) kept_.append(buffer, count);
    return static_cast<int>(count);
}

void pnDocumentInput::reportFailure() const {
    if (compressed_)
        std::fprintf(stderr, "kalvex: '%s' is compressed; decompress it first\n", name_.c_str());
    else if (error_ != 0)
        std::fprintf(stderr, "kalvex: cannot read '%s': %s\n", name_.c_str(), std::strerror(error_));
}
