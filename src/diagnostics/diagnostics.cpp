#include "diagnostics/diagnostics.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "error.h"

namespace {

// Longest attribute text or id shown in a message, in bytes.
constexpr std::size_t longestQuote = 60;

}  // namespace

pnDiagnostics::pnDiagnostics(std::string fileName, std::FILE* stream)
    : fileName_(std::move(fileName)), stream_(stream) {}

void pnDiagnostics::place(Section section, int number, long documentLine, bool hasId, std::string_view id) {
    std::vector<Place>& places = places_[static_cast<int>(section)];
    if (number == 1) places.clear();
    if (number != static_cast<int>(places.size()) + 1) return;
    Place place;
    place.documentLine = documentLine;
    if (hasId) {
        place.hasId = true;
        place.idStart = ids_.size();
        place.idLength = id.size();
        ids_.append(id);
    }
    places.push_back(place);
}

bool pnDiagnostics::admit(const char* kind) {
    ++count_;
    for (Kind& known : kinds_)
        if (known.name == kind) return ++known.messages <= shownPerKind;
    kinds_.push_back({kind, 1, 0});
    return true;
}

void pnDiagnostics::write(Section section, int number, const std::string& text) {
    const std::vector<Place>& places = places_[static_cast<int>(section)];
    const char* noun = section == Section::Nodes ? "node" : "line";
    std::string where = "kalvex: " + fileName_;
    if (number >= 1 && number <= static_cast<int>(places.size())) {
        const Place& place = places[number - 1];
        if (place.documentLine > 0) where += ":" + std::to_string(place.documentLine);
        where += pnFormat(": %s %d", noun, number);
        if (place.hasId) where += " (id \"" + pnQuoted(std::string_view(ids_).substr(place.idStart, place.idLength)) + "\")";
    } else {
        where += pnFormat(": %s %d", noun, number);
    }
    std::fprintf(stream_, "%s: %s\n", where.c_str(), text.c_str());
}

void pnDiagnostics::aboutNode(const char* kind, int k, const std::string& text) {
    if (admit(kind)) write(Section::Nodes, k, text);
}

void pnDiagnostics::aboutLine(const char* kind, int i, const std::string& text) {
    if (admit(kind)) write(Section::Lines, i, text);
}

void pnDiagnostics::aboutDocument(const char* kind, const std::string& text) {
    if (admit(kind)) std::fprintf(stream_, "kalvex: %s: %s\n", fileName_.c_str(), text.c_str());
}

void pnDiagnostics::summarize() {
    for (Kind& kind : kinds_) {
        int held = kind.messages - shownPerKind - kind.summarized;
        if (held <= 0) continue;
        kind.summarized += held;
        std::fprintf(stream_, "kalvex: %s: %d more %s not shown\n", fileName_.c_str(), held, kind.name.c_str());
    }
}

std::string pnQuoted(std::string_view text) {
    std::string quoted;
    std::size_t shown = std::min(text.size(), longestQuote);
    while (shown < text.size() && (static_cast<unsigned char>(text[shown]) & 0xc0) == 0x80) --shown;
    for (std::size_t i = 0; i < shown; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            quoted += pnFormat("\\x%02x", c);
        } else {
            quoted += static_cast<char>(c);
        }
    }
    if (shown < text.size()) quoted += "...";
    return quoted;
}

std::string pnNumberText(double value) {
    char text[64];
    std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}
