#ifndef KALVEX_RESULTS_TEXT_SINK_H
#define KALVEX_RESULTS_TEXT_SINK_H

// Text built in memory and handed to a stream in large blocks, so that the
// results of a million nodes never sit in memory whole.

#include <cstdio>
#include <string>

class pnTextSink {
public:
    explicit pnTextSink(std::FILE* stream) : stream_(stream) {}
    ~pnTextSink() { flush(); }
    pnTextSink(const pnTextSink&) = delete;
    pnTextSink& operator=(const pnTextSink&) = delete;

    std::string text;  // append here; call spill() between records
    void spill() {
        if (text.size() >= blockSize) flush();
    }
    void flush() {
        std::fwrite(text.data(), 1, text.size(), stream_);
        text.clear();
    }

private:
    static constexpr std::size_t blockSize = std::size_t{1} << 16;
    std::FILE* stream_;
};

#endif
