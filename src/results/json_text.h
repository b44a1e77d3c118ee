#ifndef KALVEX_RESULTS_JSON_TEXT_H
#define KALVEX_RESULTS_JSON_TEXT_H

// Pieces of JSON text shared by the JSON and GeoJSON writers: strings,
// numbers (shortest exact form, null when not finite) and one table row as
// an object of its columns.

#include <cmath>
#include <string>
#include <vector>

#include "text_sink.h"

void pnPutJsonString(pnTextSink& out, const std::string& value);

inline void pnPutJsonNumber(pnTextSink& out, double value) {
    if (std::isfinite(value))
        out.putNumber(value);
    else
        out.put("null");
}

// A row writer (results/table.h) that writes {"column": value, ...
// without the closing brace, so that a caller may add members.
class pnJsonRow {
public:
    pnJsonRow(pnTextSink& out, const std::vector<std::string>& names) : out_(out) {
        for (std::size_t column = 0; column < names.size(); ++column)
            keys_.push_back((column == 0 ? "{\"" : ", \"") + names[column] + "\": ");
    }
    void text(int column, const std::string& value) {
        out_.put(keys_[column]);
        pnPutJsonString(out_, value);
    }
    void word(int column, const char* value) {
        out_.put(keys_[column]);
        out_.put('"');
        out_.putWord(value);
        out_.put('"');
    }
    void integer(int column, int value) {
        out_.put(keys_[column]);
        out_.putInteger(value);
    }
    void number(int column, double value) {
        out_.put(keys_[column]);
        out_.putNumber(value);
    }
    void none(int column) {
        out_.put(keys_[column]);
        out_.put("null");
    }

private:
    pnTextSink& out_;
    std::vector<std::string> keys_;  // '{"name": ' for the first column, ', "name": ' for the others
};

#endif
