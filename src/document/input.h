#ifndef KALVEX_DOCUMENT_INPUT_H
#define KALVEX_DOCUMENT_INPUT_H

// The bytes of a network document, read by the program itself: the XML
// library never opens a name, so a name is never a URL, and compressed
// files are refused rather than inflated.

#include <cstdio>
#include <string>
#include <vector>

#include "document/mapped_allocator.h"

class pnDocumentInput {
public:
    // "-" is standard input. Throws pnError("XML Error") when the file
    // cannot be opened, saying why on standard error.
    explicit pnDocumentInput(const char* fileName);
    ~pnDocumentInput();
    pnDocumentInput(const pnDocumentInput&) = delete;
    pnDocumentInput& operator=(const pnDocumentInput&) = delete;

    // Until the first release, every byte read is kept, so that a second
    // reader can start again from the beginning (replay) even on standard
    // input.
    void release() {
        keeping_ = false;
        kept_ = std::string();
    }
    void replay();

    // Reads the whole input into memory now, before any other read, so
    // that a reader can see all of it at once; false when it is too large
    // or reading failed. Either way the reads that follow give the same
    // bytes, and the same failure, as if nothing had been read yet.
    bool readWhole();
    // The size of a regular file, which readWhole reads unless it changes
    // meanwhile; 0 for any other input.
    std::size_t expectedSize() const;
    // What readWhole read, followed by wholePadding NULs (so that a reader
    // may load a block of that size anywhere in the bytes).
    static constexpr std::size_t wholePadding = 16;
    const char* wholeBytes() const { return whole_.data(); }
    std::size_t wholeSize() const { return wholeSize_; }

    // The XML library's read callback; context is the input.
    static int read(void* context, char* buffer, int length);

    // Says on standard error why reading stopped short, if it did.
    void reportFailure() const;
    std::size_t bytesRead() const { return bytesRead_; }
    const std::string& name() const { return name_; }

private:
    int readSome(char* buffer, int length);
    // Up to length bytes, first those readWhole read; -1 when reading
    // failed (error_ says why).
    long fetch(char* buffer, std::size_t length);

    std::string name_;
    FILE* file_;
    std::vector<char> readBuffer_;  // the file's stdio buffer, until it is closed
    bool keeping_ = true;
    std::string kept_;
    std::size_t replayed_ = 0;  // of kept_, while replaying
    bool replaying_ = false;
    std::vector<char, pnMappedAllocator<char>> whole_;  // what readWhole read, then the padding
    std::size_t wholeSize_ = 0;
    std::size_t wholeTaken_ = 0;
    bool wholeEnded_ = false;  // readWhole met the end of the input or a failure
    int wholeError_ = 0;       // errno of the failure it met
    bool wholeFailed_ = false;
    std::size_t bytesRead_ = 0;
    int error_ = 0;  // errno of a failed read
    bool compressed_ = false;
};

#endif
