#include "output_buffer.h"

#include <cstdio>

void pnOutputBuffer::flush() {
    if (text_.empty()) return;
    // Write errors show in stdout's error flag, which the entry point checks.
    std::fwrite(text_.data(), 1, text_.size(), stdout);
    text_.clear();
}
