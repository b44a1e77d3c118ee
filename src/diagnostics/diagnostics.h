#ifndef KALVEX_DIAGNOSTICS_H
#define KALVEX_DIAGNOSTICS_H

// Messages on standard error that say what is wrong and where:
//   kalvex: FILE:LINE: node 3 (id "J12"): TEXT
// with the document line, the record's number and its id. Each kind of
// message shows at most shownPerKind lines; summarize() counts the rest.

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class pnDiagnostics {
public:
    static constexpr int shownPerKind = 20;

    explicit pnDiagnostics(std::string fileName, std::FILE* stream = stderr);

    // Where the records of the last node and line sections are; a section
    // starts again from number 1.
    enum class Section { Nodes, Lines };
    void place(Section section, int number, long documentLine, bool hasId, std::string_view id);

    // One message of the given kind (a plural noun, used in the count of
    // held-back messages) about node k, line i, or the whole document.
    void aboutNode(const char* kind, int k, const std::string& text);
    void aboutLine(const char* kind, int i, const std::string& text);
    void aboutDocument(const char* kind, const std::string& text);

    // One line per kind whose messages were held back, for kinds not yet
    // summarized.
    void summarize();

    // Messages of every kind so far, shown or held back.
    int count() const { return count_; }

private:
    struct Place {
        long documentLine = 0;
        std::size_t idStart = 0;
        std::size_t idLength = 0;
        bool hasId = false;
    };
    struct Kind {
        std::string name;
        int messages = 0;
        int summarized = 0;
    };

    bool admit(const char* kind);
    void write(Section section, int number, const std::string& text);

    std::string fileName_;
    std::FILE* stream_;
    std::vector<Place> places_[2];
    std::string ids_;
    std::vector<Kind> kinds_;
    int count_ = 0;
};

// `text` as it may stand in a message: quotes, backslashes and control
// characters escaped, long texts cut short.
std::string pnQuoted(std::string_view text);

// The shortest text that reads back as `value`.
std::string pnNumberText(double value);

#endif
