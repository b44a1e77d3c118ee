#include "document/input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/mman.h>
#include <sys/stat.h>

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

// The largest input read whole: beyond, the library reads it piece by
// piece as it parses, so that the bytes are never all in memory.
constexpr std::size_t wholeLimit = std::size_t{1} << 29;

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

std::size_t pnDocumentInput::expectedSize() const {
    struct stat status;
    if (file_ != stdin && fstat(fileno(file_), &status) == 0 && S_ISREG(status.st_mode))
        return static_cast<std::size_t>(status.st_size);
    return 0;
}

bool pnDocumentInput::readWhole() {
    constexpr std::size_t block = std::size_t{1} << 16;
    if (const std::size_t expected = expectedSize(); expected > 0) {
        if (expected > wholeLimit) return false;
        whole_.reserve(expected + block + wholePadding);
        // Every page of the file's size is written at once: mapped in one
        // call, they cost a fraction of a fault each (where the system
        // cannot, each page is mapped as it is written).
#ifdef MADV_POPULATE_WRITE
        madvise(whole_.data(), expected + wholePadding, MADV_POPULATE_WRITE);
#endif
    }
    while (!wholeEnded_ && whole_.size() <= wholeLimit) {
        const std::size_t size = whole_.size();
        whole_.resize(size + block);
        const std::size_t count = std::fread(&whole_[size], 1, block, file_);
        whole_.resize(size + count);
        if (count < block) {
            wholeEnded_ = true;
            if (std::ferror(file_)) {
                wholeFailed_ = true;
                wholeError_ = errno;
            }
        }
    }
    wholeSize_ = whole_.size();
    whole_.resize(wholeSize_ + wholePadding, '\0');
    return wholeEnded_ && !wholeFailed_;
}

long pnDocumentInput::fetch(char* buffer, std::size_t length) {
    if (wholeTaken_ < wholeSize_ || wholeEnded_) {
        const std::size_t count = std::min(wholeSize_ - wholeTaken_, length);
        std::memcpy(buffer, whole_.data() + wholeTaken_, count);
        wholeTaken_ += count;
        if (count == 0 && wholeFailed_) {
            error_ = wholeError_;
            return -1;
        }
        return static_cast<long>(count);
    }
    const std::size_t count = std::fread(buffer, 1, length, file_);
    if (count == 0 && std::ferror(file_)) {
        error_ = errno;
        return -1;
    }
    return static_cast<long>(count);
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
    const long fetched = fetch(buffer, static_cast<std::size_t>(length));
    if (fetched < 0) return -1;
    const std::size_t count = static_cast<std::size_t>(fetched);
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
