#ifndef KALVEX_RESULTS_JSON_TEXT_H
#define KALVEX_RESULTS_JSON_TEXT_H

// Pieces of JSON text shared by the JSON and GeoJSON writers: strings,
// numbers (shortest exact form, null when not finite) and one table row as
// an object of its columns.

#include <cmath>
#include <string>
#include <vector>

#include "format.h"

void pnAppendJsonString(std::string& out, const std::string& value);

inline void pnAppendJsonNumber(std::string& out, double value) {
    if (std::isfinite(value))
        appendShortest(out, value);
    else
        out += "null";
}

// A row writer (results/table.h) that writes {"column": value, ...}.
class pnJsonRow {
public:
    pnJsonRow(std::string& out, const std::vector<std::string>& names) : out_(out), names_(names) {}
    void text(int column, const std::string& value) {
        name(column);
        pnAppendJsonString(out_, value);
    }
    void word(int column, const char* value) {
        name(column);
        out_ += '"';
        out_ += value;
        out_ += '"';
    }
    void integer(int column, int value) {
        name(column);
        appendInteger(out_, value);
    }
    void number(int column, double value) {
        name(column);
        appendShortest(out_, value);
    }
    void none(int column) {
        name(column);
        out_ += "null";
    }
    void end() { out_ += '}'; }

private:
    void name(int column) {
        out_ += column == 0 ? "{\"" : ", \"";
        out_ += names_[column];
        out_ += "\": ";
    }
    std::string& out_;
    const std::vector<std::string>& names_;
};

#endif
