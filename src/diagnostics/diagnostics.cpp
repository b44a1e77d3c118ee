/*
 * Collects messages in one pending text, each prefixed with what is known of the record it
 * concerns, and writes them out on flush(). place() has to run for a record before a message about
 * it, or the message carries only the record's number. The counts per kind last as long as the
 * object, so the limit on shown messages spans all flushes.
 */
#include "diagnostics/diagnostics.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "error.h"
#include "format.h"

namespace {

// Longest attribute text or id shown in a message, in bytes.
constexpr std::size_t longestQuote = 60;

}  // namespace

pnDiagnostics::pnDiagnostics(std::string fileName, std::FILE* stream)
    : fileName_(std::move(fileName)), stream_(stream) {}

void pnDiagnostics::place(Section section, int number, long documentLine, std::string_view id) {
    std::vector<Place>& places = places_[static_cast<int>(section)];
    std::string& ids = ids_[static_cast<int>(section)];
    if (number == 1) {
        places.clear();
        ids.clear();
    }
    // Places are found by index, so numbers must arrive without gaps; a skipped or repeated number
    // is ignored.
    if (number != static_cast<int>(places.size()) + 1) return;
    id = id.substr(0, longestQuote + 1);  // enough for pnQuoted to show it, or to cut it short
    // idEnd has 32 bits, so an id that would push the text beyond them is left out. Its place then
    // starts and ends at the same offset, which write() takes as no id.
    if (ids.size() + id.size() <= UINT32_MAX) ids.append(id);
    bool lineFits = documentLine > 0 && static_cast<unsigned long>(documentLine) <= UINT32_MAX;
    places.push_back({lineFits ? static_cast<std::uint32_t>(documentLine) : 0, static_cast<std::uint32_t>(ids.size())});
}

bool pnDiagnostics::admit(const char* kind) {
    // Comparing pointers first finds a repeated literal cheaply; the strcmp pass then catches
    // equal names at other addresses. Only the pointer is kept, so a kind's name must outlive this
    // object.
    auto known = std::find_if(kinds_.begin(), kinds_.end(), [kind](const Kind& k) { return k.name == kind; });
    if (known == kinds_.end())
        known = std::find_if(kinds_.begin(), kinds_.end(),
                             [kind](const Kind& k) { return std::strcmp(k.name, kind) == 0; });
    if (known == kinds_.end()) {
        kinds_.push_back({kind, 1, 0});
        return true;
    }
    // The count rises even when the message is refused, since flush() works out the held-back
    // number from it. The 20th message of a kind is shown, the 21st is not.
    return ++known->messages <= shownPerKind;
}

void pnDiagnostics::write(Section section, int number, const std::string& text) {
    const std::vector<Place>& places = places_[static_cast<int>(section)];
    const char* noun = section == Section::Nodes ? "node" : "line";
    std::string where = "kalvex: " + fileName_;
    if (number >= 1 && number <= static_cast<int>(places.size())) {
        const Place& place = places[number - 1];
        std::size_t idStart = number == 1 ? 0 : places[number - 2].idEnd;
        if (place.documentLine > 0) where += ":" + std::to_string(place.documentLine);
        where += pnFormat(": %s %d", noun, number);
        if (place.idEnd > idStart)
            where += " (id \"" +
                     pnQuoted(std::string_view(ids_[static_cast<int>(section)]).substr(idStart, place.idEnd - idStart)) +
                     "\")";
    } else {
        where += pnFormat(": %s %d", noun, number);
    }
    pending_ += where + ": " + text + "\n";
}

void pnDiagnostics::write(const std::string& text) {
    pending_ += "kalvex: " + fileName_ + ": " + text + "\n";
}

void pnDiagnostics::flush() {
    for (Kind& kind : kinds_) {
        // After 25 messages of a kind the first flush reports 25 - 20 = 5; if 3 more follow, the
        // next reports 28 - 20 - 5 = 3.
        int held = kind.messages - shownPerKind - kind.summarized;
        if (held <= 0) continue;
        kind.summarized += held;
        pending_ += pnFormat("kalvex: %s: %d more %s not shown\n", fileName_.c_str(), held, kind.name);
    }
    std::fputs(pending_.c_str(), stream_);
    pending_.clear();
}

std::string pnQuoted(std::string_view text) {
    std::string quoted;
    // The cut steps back over UTF-8 continuation bytes so that no character is split: a three-byte
    // character starting at offset 59 moves it from 60 to 59.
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
    char text[shortestLength];
    return std::string(text, writeShortest(text, value));
}
