// The node and link tables as CSV (RFC 4180 quoting, lines ended by LF): a
// header row of column names, one row per node or link, numbers in their
// shortest exact form, empty cells for values a kind does not have.

#include <cstring>

#include "format.h"
#include "results/table.h"
#include "results/text_sink.h"
#include "results/writers.h"

namespace {

class CsvRow {
public:
    explicit CsvRow(std::string& out) : out_(out) {}
    void text(int column, const std::string& value) {
        separate(column);
        if (value.find_first_of(",\"\r\n") == std::string::npos && !value.empty() && value.front() != ' ' &&
            value.back() != ' ') {
            out_ += value;
            return;
        }
        out_ += '"';
        for (char c : value) {
            if (c == '"') out_ += '"';
            out_ += c;
        }
        out_ += '"';
    }
    void word(int column, const char* value) {
        separate(column);
        out_ += value;
    }
    void integer(int column, int value) {
        separate(column);
        appendInteger(out_, value);
    }
    void number(int column, double value) {
        separate(column);
        appendShortest(out_, value);
    }
    void none(int column) { separate(column); }

private:
    void separate(int column) {
        if (column > 0) out_ += ',';
    }
    std::string& out_;
};

void writeHeader(std::string& out, const std::vector<std::string>& names) {
    CsvRow row(out);
    for (std::size_t column = 0; column < names.size(); ++column) row.text(static_cast<int>(column), names[column]);
    out += "\n";
}

}  // namespace

void pnWriteNodesCsv(const pnResults& results, std::FILE* out) {
    pnTextSink sink(out);
    writeHeader(sink.text, pnColumns(*results.units).node);
    CsvRow row(sink.text);
    for (const pnNodeResult& node : results.nodes) {
        pnNodeRow(node, row);
        sink.text += "\n";
        sink.spill();
    }
}

void pnWriteLinksCsv(const pnResults& results, std::FILE* out) {
    pnTextSink sink(out);
    writeHeader(sink.text, pnColumns(*results.units).link);
    CsvRow row(sink.text);
    for (const pnLinkResult& link : results.links) {
        pnLinkRow(results, link, row);
        sink.text += "\n";
        sink.spill();
    }
}
