#ifndef KALVEX_TEXT_SINK_H
#define KALVEX_TEXT_SINK_H

// Text built in a block of memory and handed to a stream when the block is
// full: a report or the results of a million nodes never sit in memory
// whole, and there is no write per line. Every put is inline: tables are
// millions of short pieces. Write errors show in the stream's error flag.
// A sink may append to a string instead, for a piece of text formatted
// before it is written; such a sink is flushed by its user, not when it
// goes, since appending may throw.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "format.h"

class pnTextSink {
public:
    explicit pnTextSink(std::FILE* stream) : stream_(stream), buffer_(blockSize + slack) {
        cursor_ = buffer_.data();
    }
    explicit pnTextSink(std::string& text) : pnTextSink(static_cast<std::FILE*>(nullptr)) { text_ = &text; }
    ~pnTextSink() {
        if (!text_) flush();
    }
    pnTextSink(const pnTextSink&) = delete;
    pnTextSink& operator=(const pnTextSink&) = delete;

    void put(char c) {
        room(1);
        *cursor_++ = c;
    }
    void put(const char* text, std::size_t size) {
        room(size);
        std::memcpy(cursor_, text, size);
        cursor_ += size;
    }
    void put(const std::string& text) { put(text.data(), text.size()); }
    // A string literal, its length known at compile time.
    template <std::size_t N>
    void put(const char (&literal)[N]) {
        put(literal, N - 1);
    }
    void putWord(const char* text) { put(text, std::strlen(text)); }
    void putNumber(double value) {
        room(shortestLength);
        cursor_ = writeShortest(cursor_, value);
    }
    void putInteger(int value) {
        room(11);
        cursor_ = writeInteger(cursor_, value);
    }
    // The print line of a node or line record (its writeTo).
    template <class Record>
    void putRecord(const Record& record) {
        room(Record::printLength);
        cursor_ = record.writeTo(cursor_);
    }
    // Call between records: writes the block out when it is full.
    void spill() {
        if (static_cast<std::size_t>(cursor_ - buffer_.data()) >= blockSize) flush();
    }
    void flush() {
        if (text_)
            text_->append(buffer_.data(), cursor_);
        else
            std::fwrite(buffer_.data(), 1, cursor_ - buffer_.data(), stream_);
        cursor_ = buffer_.data();
    }

private:
    static constexpr std::size_t blockSize = std::size_t{1} << 16;
    static constexpr std::size_t slack = 4096;  // room a record's print line never passes

    void room(std::size_t size) {
        if (static_cast<std::size_t>(buffer_.data() + buffer_.size() - cursor_) < size) grow(size);
    }
    void grow(std::size_t size) {
        flush();
        if (buffer_.size() < size) {
            buffer_.resize(size);
            cursor_ = buffer_.data();
        }
    }

    std::FILE* stream_;
    std::string* text_ = nullptr;
    std::vector<char> buffer_;
    char* cursor_;
};

#endif
