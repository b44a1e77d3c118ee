#ifndef KALVEX_DIAGNOSTICS_H
#define KALVEX_DIAGNOSTICS_H

// Messages on standard error that say what is wrong and where:
//   kalvex: FILE:LINE: node 3 (id "J12"): TEXT
// with the document line, the record's number and its id. Each kind of
// message shows at most shownPerKind lines; flush() counts the rest. Lines
// wait for flush(), so that a document that cannot be read says only why.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class pnDiagnostics {
public:
    static constexpr int shownPerKind = 20;

    explicit pnDiagnostics(std::string fileName, std::FILE* stream = stderr);

    // Where the records of the last node and line sections are; a section
    // starts again from number 1. An empty id counts as none.
    enum class Section { Nodes, Lines };
    void place(Section section, int number, long documentLine, std::string_view id);

    // One message of the given kind (a plural noun, used in the count of
    // held-back messages) about node k, line i, or the whole document.
    // `text` is a string, or a callable that makes it, called only when the
    // message is shown.
    template <typename Text>
    void aboutNode(const char* kind, int k, Text&& text) {
        if (admit(kind)) write(Section::Nodes, k, made(text));
    }
    template <typename Text>
    void aboutLine(const char* kind, int i, Text&& text) {
        if (admit(kind)) write(Section::Lines, i, made(text));
    }
    template <typename Text>
    void aboutDocument(const char* kind, Text&& text) {
        if (admit(kind)) write(made(text));
    }

    // Writes the lines so far, then one line per kind whose messages were
    // held back since the last flush.
    void flush();

private:
    // Eight bytes a record: a network of millions of records keeps them all.
    struct Place {
        std::uint32_t documentLine;  // 0 when unknown or beyond the range
        std::uint32_t idEnd;         // the id is ids_[section] from the previous place's idEnd to this one
    };
    struct Kind {
        const char* name;
        int messages;
        int summarized;
    };

    template <typename Text>
    static std::string made(Text&& text) {
        if constexpr (std::is_invocable_v<Text>)
            return text();
        else
            return std::string(text);
    }
    bool admit(const char* kind);
    void write(Section section, int number, const std::string& text);
    void write(const std::string& text);

    std::string fileName_;
    std::FILE* stream_;
    std::vector<Place> places_[2];
    std::string ids_[2];
    std::vector<Kind> kinds_;
    std::string pending_;  // lines not yet written
};

// `text` as it may stand in a message: quotes, backslashes and control
// characters escaped, long texts cut short.
std::string pnQuoted(std::string_view text);

// The shortest text that reads back as `value`.
std::string pnNumberText(double value);

#endif
