#ifndef KALVEX_OUTPUT_BUFFER_H
#define KALVEX_OUTPUT_BUFFER_H

// Text for standard output gathered in one large block and written when the
// block is full: reports of large networks are millions of lines, and a
// write per line is most of their cost.

#include <string>

class pnOutputBuffer {
public:
    pnOutputBuffer() { text_.reserve(blockSize + lineReserve); }
    ~pnOutputBuffer() { flush(); }
    pnOutputBuffer(const pnOutputBuffer&) = delete;
    pnOutputBuffer& operator=(const pnOutputBuffer&) = delete;

    // The block to append to; call lineDone after each line.
    std::string& text() { return text_; }
    void lineDone() {
        if (text_.size() >= blockSize) flush();
    }
    void flush();

private:
    static constexpr std::size_t blockSize = std::size_t{1} << 17;
    static constexpr std::size_t lineReserve = 4096;
    std::string text_;
};

#endif
