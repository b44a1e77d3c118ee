// The node and link tables as CSV (RFC 4180 quoting, lines ended by LF): a
// header row of column names, one row per node or link, numbers in their
// shortest exact form, empty cells for values a kind does not have.

#include "results/table.h"
#include "results/writers.h"
#include "text_sink.h"

namespace {

class CsvRow {
public:
    explicit CsvRow(pnTextSink& out) : out_(out) {}
    void text(int column, const std::string& value) {
        separate(column);
        if (plain(value)) {
            out_.put(value);
            return;
        }
        out_.put('"');
        for (char c : value) {
            if (c == '"') out_.put('"');
            out_.put(c);
        }
        out_.put('"');
    }
    void word(int column, const char* value) {
        separate(column);
        out_.putWord(value);
    }
    void integer(int column, int value) {
        separate(column);
        out_.putInteger(value);
    }
    void number(int column, double value) {
        separate(column);
        out_.putNumber(value);
    }
    void none(int column) { separate(column); }

private:
    // A field that needs no quotes: no separator, quote or line end, and no
    // blank at either end that a reader might trim.
    static bool plain(const std::string& value) {
        if (value.empty() || value.front() == ' ' || value.back() == ' ') return false;
        for (char c : value)
            if (c == ',' || c == '"' || c == '\r' || c == '\n') return false;
        return true;
    }
    void separate(int column) {
        if (column > 0) out_.put(',');
    }
    pnTextSink& out_;
};

void writeHeader(CsvRow& row, pnTextSink& out, const std::vector<std::string>& names) {
    for (std::size_t column = 0; column < names.size(); ++column) row.text(static_cast<int>(column), names[column]);
    out.put('\n');
}

}  // namespace

void pnWriteNodesCsv(const pnResults& results, std::FILE* stream) {
    pnTextSink out(stream);
    CsvRow row(out);
    writeHeader(row, out, pnColumns(*results.units).node);
    for (const pnNodeResult& node : results.nodes) {
        pnNodeRow(node, row);
        out.put('\n');
        out.spill();
    }
}

void pnWriteLinksCsv(const pnResults& results, std::FILE* stream) {
    pnTextSink out(stream);
    CsvRow row(out);
    writeHeader(row, out, pnColumns(*results.units).link);
    for (const pnLinkResult& link : results.links) {
        pnLinkRow(results, link, row);
        out.put('\n');
        out.spill();
    }
}
