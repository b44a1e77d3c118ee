// The plain reader: a strict scanner for the documents nearly everyone
// writes, which makes the records straight from the bytes. It reads only a
// narrow form of XML (below) and checks the whole document against it
// before the first event, so a document outside the form is declined with
// nothing built and the library's readers decide it, its errors included.
// Inside the form it gives the record builder exactly what the streaming
// reader gives: the same children, names, values and line numbers.
//
// The form: ASCII without carriage returns; an optional XML declaration of
// version 1.0, encoding UTF-8 and standalone; then one element, with
// comments and blanks before and after it. Elements hold elements, comments
// and blanks only: no text, references, processing instructions, CDATA or
// DOCTYPE. Names are [A-Za-z_][A-Za-z0-9._-]* and never begin with "xml" in
// any case (no namespaces, no xml:space); attribute values are quoted
// printable ASCII without '<' or '&', which the library's normalisation
// leaves as they are; attribute names are unique in their element. Lengths,
// counts and depth are bounded far under the library's own limits.
//
// Where the library keeps blanks: a blank run is dropped unless it is the
// whole content of its element, which then has one text child (a comment
// is a child like an element). The library drops a run only when the run
// and the '<' after it are in its input buffer, which holds at least 250
// bytes ahead where character data begins: so runs are bounded below that
// (a run of 250 blanks can become text, depending on where a read ended).
// Lines: with no carriage return, the library's line is one more than the
// line feeds before its position; an element's is taken where its start
// tag's '>' or "/>" begins, a comment's where it ends, a text child's where
// the end tag after it begins.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "document/mapped_allocator.h"
#include "document/readers.h"
#include "workers.h"

namespace {

constexpr std::size_t maxNameLength = 100;
constexpr std::size_t maxValueLength = 1000;
constexpr std::size_t maxCommentLength = 10000;
constexpr std::size_t maxAttributes = 50;
constexpr std::size_t maxDepth = 32;
constexpr std::size_t maxBlankRun = 200;

enum CharacterClass : unsigned char {
    NameStart = 1,
    NameRest = 2,
    Blank = 4,
    InDoubleQuotes = 8,  // a byte of a value in double quotes
    InSingleQuotes = 16,
    InComment = 32,  // but for a line feed
};

constexpr std::array<unsigned char, 256> characterClasses() {
    std::array<unsigned char, 256> classes{};
    for (int c = 0x20; c < 0x7f; ++c)
        if (c != '<' && c != '&') classes[c] |= InDoubleQuotes | InSingleQuotes;
    for (int c = 0x20; c < 0x7f; ++c) classes[c] |= InComment;
    classes['\t'] |= InComment;
    classes['"'] &= ~InDoubleQuotes;
    classes['\''] &= ~InSingleQuotes;
    for (int c = 'a'; c <= 'z'; ++c) classes[c] |= NameStart | NameRest;
    for (int c = 'A'; c <= 'Z'; ++c) classes[c] |= NameStart | NameRest;
    for (int c = '0'; c <= '9'; ++c) classes[c] |= NameRest;
    classes['_'] |= NameStart | NameRest;
    classes['.'] |= NameRest;
    classes['-'] |= NameRest;
    classes[' '] |= Blank;
    classes['\t'] |= Blank;
    classes['\n'] |= Blank;
    return classes;
}
constexpr std::array<unsigned char, 256> classes = characterClasses();

bool is(char c, unsigned char kind) { return classes[static_cast<unsigned char>(c)] & kind; }

// What the scanner found that the record builder takes: the elements,
// comments and blank contents of depth 1 and 2, and the attributes of the
// elements of depth 2, as places in the bytes (compact, since all of it is
// kept until the whole document is known to be plain).
struct Event {
    // A blank content is a text child of its element.
    enum Kind : std::uint8_t { Element, Comment, Text };
    std::uint32_t nameOffset;  // of an element
    std::uint32_t line;
    Kind kind;
    std::uint8_t depth;  // 1 or 2
    std::uint8_t nameLength;
    std::uint8_t attributeCount;  // of an element of depth 2
};
static_assert(maxNameLength <= UINT8_MAX && maxAttributes <= UINT8_MAX, "an event holds these counts");
// Where an attribute's name and value lie in the bytes, in eight bytes:
// the value begins a few blanks, an '=' and a quote after the name.
class AttributePlace {
public:
    AttributePlace() = default;
    AttributePlace(const char* bytes, std::string_view name, std::string_view value)
        : name_(static_cast<std::uint32_t>(name.data() - bytes)),
          lengths_(static_cast<std::uint32_t>(name.size() | (value.data() - name.data() - name.size()) << 7 |
                                              value.size() << 16)) {}
    std::string_view name(const char* bytes) const { return {bytes + name_, lengths_ & 0x7f}; }
    std::string_view value(const char* bytes) const {
        return {bytes + name_ + (lengths_ & 0x7f) + (lengths_ >> 7 & 0x1ff), lengths_ >> 16};
    }

private:
    std::uint32_t name_;
    std::uint32_t lengths_;  // of the name (7 bits), of the gap to the value (9), of the value (16)
};
static_assert(maxNameLength < 1 << 7 && 2 * maxBlankRun + 2 < 1 << 9 && maxValueLength < 1 << 16,
              "an attribute's place holds these lengths");
struct Found {
    std::vector<Event, pnMappedAllocator<Event>> events;
    std::vector<AttributePlace, pnMappedAllocator<AttributePlace>> places;  // of the elements of depth 2
    // Filled as the records are made, for onRecord: the code of each
    // attribute's name, and each event's raw.plainValues.
    std::vector<pnAttribute, pnMappedAllocator<pnAttribute>> codes;
    std::vector<std::uint64_t, pnMappedAllocator<std::uint64_t>> plainValues;
};

// The first byte from at on that cannot be in a value quoted by quote
// (the quote itself, or the end of the bytes at the latest).
const char* valueEnd(const char* at, char quote) {
#ifdef __SSE2__
    // Sixteen at a time: the byte must be printable ASCII, '<', '&' and the
    // quote aside.
    const __m128i space = _mm_set1_epi8(0x1f), del = _mm_set1_epi8(0x7f), less = _mm_set1_epi8('<'),
                  ampersand = _mm_set1_epi8('&'), quotes = _mm_set1_epi8(quote);
    for (;; at += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i printable = _mm_and_si128(_mm_cmpgt_epi8(block, space), _mm_cmplt_epi8(block, del));
        const __m128i excluded = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, less), _mm_cmpeq_epi8(block, ampersand)),
                                              _mm_cmpeq_epi8(block, quotes));
        const int ends = (~_mm_movemask_epi8(printable) & 0xffff) | _mm_movemask_epi8(excluded);
        if (ends) return at + __builtin_ctz(static_cast<unsigned>(ends));
    }
#else
    const unsigned char inQuotes = quote == '"' ? InDoubleQuotes : InSingleQuotes;
    while (is(*at, inQuotes)) ++at;
    return at;
#endif
}

// Runs over the document, or over one piece of it, and notes what it
// holds; false as soon as it meets anything outside the form. Depth 0 is
// the root element. The NUL after the bytes ends every run, as a NUL inside
// them does, so that no loop needs to look for the end.
//
// A piece other than the first begins at a start tag of depth 2 (a child
// of a section), as if the root and a section were open, names unknown:
// it notes the names of their end tags where it meets them. A piece with a
// limit stops at the first '<' between children that lies there or beyond.
class Scanner {
public:
    // The open elements a later piece begins in.
    static constexpr std::size_t outerDepth = 2;

    // bytes[size] is a NUL, the first of pnDocumentInput::wholePadding
    // bytes that may be read.
    Scanner(const char* bytes, std::size_t size, Found& found)
        : begin_(bytes), at_(bytes), end_(bytes + size), found_(found) {}

    // The document from its start; up to limit when there is one.
    bool scan(const char* limit = nullptr) {
        limit_ = limit;
        if (bytes() > std::numeric_limits<std::uint32_t>::max()) return false;
        if (startsWith("<?xml") && is(at_[5], Blank) && !declaration()) return false;
        if (!comments() || *at_ != '<') return false;
        ++at_;
        bool empty = false;
        if (!startTag(0, empty) || !content()) return false;
        return stopped_ || (comments() && at_ == end_);
    }
    // A later piece from start; up to limit when there is one. Its lines
    // are counted from 0 at start.
    bool scanPiece(const char* start, const char* limit) {
        at_ = start;
        limit_ = limit;
        line_ = 0;
        open_.assign(outerDepth, Open{{}, true});
        outerOpen_ = outerDepth;
        if (!content()) return false;
        return stopped_ || (comments() && at_ == end_);
    }

    bool stopped() const { return stopped_; }
    const char* at() const { return at_; }
    long line() const { return line_; }
    // The names of the elements still open, from the root, after the
    // outer ones still open (outerOpen of them).
    std::size_t outerOpen() const { return outerOpen_; }
    std::vector<std::string_view> innerOpen() const {
        std::vector<std::string_view> names;
        for (std::size_t k = outerOpen_; k < open_.size(); ++k) names.push_back(open_[k].name);
        return names;
    }
    // The end tags of outer elements met, innermost first.
    const std::vector<std::string_view>& outerClosed() const { return outerClosed_; }

private:
    struct Open {
        std::string_view name;
        bool hasChild = false;
    };

    std::size_t bytes() const { return static_cast<std::size_t>(end_ - begin_); }

    bool startsWith(std::string_view text) const {
        for (std::size_t i = 0; i < text.size(); ++i)
            if (at_[i] != text[i]) return false;
        return true;
    }
    bool take(std::string_view text) {
        if (!startsWith(text)) return false;
        at_ += text.size();
        return true;
    }

    // Skips a bounded run of blanks, counting its line feeds.
    bool blanks(std::size_t* count = nullptr) {
        const char* start = at_;
        for (;; ++at_) {
            while (*at_ == ' ') ++at_;
            if (*at_ == '\n')
                ++line_;
            else if (*at_ != '\t')
                break;
        }
        if (count) *count = static_cast<std::size_t>(at_ - start);
        return static_cast<std::size_t>(at_ - start) <= maxBlankRun;
    }

    // After "<!--": the comment's text, without "--", and its end.
    bool comment() {
        const char* start = at_;
        while (at_[0] != '-' || at_[1] != '-') {
            if (*at_ == '\n')
                ++line_;
            else if (!is(*at_, InComment))
                return false;
            ++at_;
        }
        if (at_[2] != '>') return false;
        at_ += 3;
        return static_cast<std::size_t>(at_ - start) <= maxCommentLength;
    }
    // Blanks and comments before and after the root element.
    bool comments() {
        for (;;) {
            if (!blanks()) return false;
            if (!take("<!--")) return true;
            if (!comment()) return false;
        }
    }

    bool name(std::string_view& out) {
        const char* start = at_;
        if (!is(*at_, NameStart)) return false;
        while (is(*++at_, NameRest)) {}
        out = std::string_view(start, static_cast<std::size_t>(at_ - start));
        const bool reserved = out.size() >= 3 && (out[0] | 0x20) == 'x' && (out[1] | 0x20) == 'm' &&
                              (out[2] | 0x20) == 'l';
        return out.size() <= maxNameLength && !reserved;
    }

    // '=' with blanks around it, then a quoted value.
    bool value(std::string_view& out) {
        if (at_[0] == '=' && !is(at_[1], Blank))
            ++at_;
        else if (!blanks() || !take("=") || !blanks())
            return false;
        const char quote = *at_;
        if (quote != '"' && quote != '\'') return false;
        const char* start = ++at_;
        at_ = valueEnd(at_, quote);
        if (*at_ != quote) return false;
        out = std::string_view(start, static_cast<std::size_t>(at_ - start));
        ++at_;
        return out.size() <= maxValueLength;
    }

    bool declaration() {
        at_ += 5;
        std::string_view name, text;
        std::size_t count = 0;
        if (!blanks() || !this->name(name) || name != "version" || !value(text) || text != "1.0") return false;
        if (!blanks(&count)) return false;
        if (count > 0 && startsWith("encoding")) {
            if (!this->name(name) || name != "encoding" || !value(text) || (text != "UTF-8" && text != "utf-8") ||
                !blanks(&count))
                return false;
        }
        if (count > 0 && startsWith("standalone")) {
            if (!this->name(name) || name != "standalone" || !value(text) || (text != "yes" && text != "no") ||
                !blanks())
                return false;
        }
        return take("?>");
    }

    // A start tag after its '<', up to its '>' or "/>"; empty tells which.
    bool startTag(std::size_t depth, bool& empty) {
        std::string_view elementName;
        if (!name(elementName)) return false;
        // The attributes go straight to the places; only the children of
        // sections keep theirs.
        std::vector<AttributePlace, pnMappedAllocator<AttributePlace>>& places = found_.places;
        const std::size_t firstPlace = places.size();
        // A bit for each attribute's first letter and length: most need no
        // search for an earlier one of the same name.
        std::uint64_t seen = 0;
        for (;;) {
            std::size_t count = 0;
            if (!blanks(&count)) return false;
            if (*at_ == '>' || (at_[0] == '/' && at_[1] == '>')) break;
            std::string_view attributeName, attributeValue;
            if (count == 0 || places.size() - firstPlace == maxAttributes || !name(attributeName) ||
                !value(attributeValue))
                return false;
            const std::uint64_t bit = std::uint64_t{1} << ((attributeName[0] + attributeName.size()) & 63);
            if (seen & bit)
                for (std::size_t k = firstPlace; k < places.size(); ++k)
                    if (places[k].name(begin_) == attributeName) return false;
            seen |= bit;
            places.emplace_back(begin_, attributeName, attributeValue);
        }
        if (depth != 2) places.resize(firstPlace);
        empty = *at_ == '/';
        if (depth == 1 || depth == 2) {
            const std::size_t attributes = places.size() - firstPlace;
            found_.events.push_back({static_cast<std::uint32_t>(elementName.data() - begin_),
                                     static_cast<std::uint32_t>(line_), Event::Element,
                                     static_cast<std::uint8_t>(depth), static_cast<std::uint8_t>(elementName.size()),
                                     static_cast<std::uint8_t>(attributes)});
        }
        at_ += empty ? 2 : 1;
        if (!empty) open_.push_back({elementName});
        return true;
    }

    void child(Event::Kind kind, std::size_t depth) {
        if (depth == 1 || depth == 2)
            found_.events.push_back({0, static_cast<std::uint32_t>(line_), kind, static_cast<std::uint8_t>(depth), 0, 0});
    }

    // The content of the open elements, up to the end tag of the first, or
    // up to the limit.
    bool content() {
        bool empty = false;
        while (!open_.empty()) {
            std::size_t count = 0;
            if (!blanks(&count)) return false;
            if (limit_ && at_ >= limit_) {
                stopped_ = true;
                return true;
            }
            if (!take("<")) return false;
            Open& current = open_.back();
            const std::size_t depth = open_.size() - 1;
            if (take("/")) {
                if (!current.hasChild && count > 0) child(Event::Text, depth + 1);
                std::string_view endName;
                if (!name(endName) || !blanks() || !take(">")) return false;
                if (open_.size() > outerOpen_) {
                    if (endName != current.name) return false;
                } else {
                    outerClosed_.push_back(endName);
                    --outerOpen_;
                }
                open_.pop_back();
            } else if (take("!--")) {
                current.hasChild = true;
                if (!comment()) return false;
                child(Event::Comment, depth + 1);
            } else {
                current.hasChild = true;
                if (open_.size() == maxDepth || !startTag(depth + 1, empty)) return false;
            }
        }
        return true;
    }

    const char* begin_;
    const char* at_;
    const char* end_;
    const char* limit_ = nullptr;
    bool stopped_ = false;
    long line_ = 1;
    Found& found_;
    std::vector<Open> open_;
    std::size_t outerOpen_ = 0;
    std::vector<std::string_view> outerClosed_;
};

// Documents from this size on are scanned and built on several threads,
// in pieces of at least pieceBytes: below, starting the threads costs more
// than they save, and more threads on a document under a few megabytes
// spend their time waiting on each other for fresh pages.
constexpr std::size_t parallelBytes = std::size_t{1} << 18;
constexpr std::size_t pieceBytes = std::size_t{1} << 17;
constexpr unsigned maxThreads = 8;
// Records made by one task of the build.
constexpr int stretchRecords = 256;

// Calls task(part) for every part in [0, parts), on the team when there is
// one; throws what the lowest-numbered part that threw threw.
void forEachPart(pnWorkers* team, int parts, const std::function<void(int)>& task) {
    if (team) return team->run(parts, task);
    for (int part = 0; part < parts; ++part) task(part);
}

void reserve(Found& found, std::size_t bytes) {
    // Room for a usual document's findings at once (a plain record seldom
    // takes less than 32 bytes, an attribute less than 6), so that the
    // tables are not copied as they grow; pages beyond what is found are
    // never touched.
    found.events.reserve(bytes / 32);
    found.places.reserve(bytes / 6);
}

// Where a later piece may begin after `from`: the first tag of a line,
// when it is a start tag; null when there is none before end.
const char* pieceStart(const char* from, const char* end) {
    for (const char* at = from; at < end;) {
        at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        if (!at) return nullptr;
        ++at;
        while (*at == ' ' || *at == '\t') ++at;
        if (at < end && *at == '<' && is(at[1], NameStart)) return at;
    }
    return nullptr;
}

// Scans the document in pieces, on the team when there is one, into
// pieces; false when the pieces do not join up into the one scan of the
// whole document (each beginning where the one before stopped, with
// exactly the root and a section open there, whose end tags the later
// pieces meet by their names) or when one of them is outside the form.
bool scanPieces(const char* bytes, std::size_t size, pnWorkers* team, int count, std::vector<Found>& pieces) {
    const char* const end = bytes + size;
    std::vector<const char*> starts{bytes};
    for (int k = 1; k < count; ++k) {
        const char* target = std::max(bytes + size / static_cast<std::size_t>(count) * static_cast<std::size_t>(k),
                                      starts.back() + 1);
        const char* start = target < end ? pieceStart(target, end) : nullptr;
        if (!start) break;
        starts.push_back(start);
    }
    starts.push_back(nullptr);
    const std::size_t pieceCount = starts.size() - 1;
    pieces.resize(pieceCount);
    std::vector<Scanner> scanners;
    scanners.reserve(pieceCount);
    for (std::size_t k = 0; k < pieceCount; ++k) {
        // Mapped here, not while the other pieces' pages are being touched.
        reserve(pieces[k], static_cast<std::size_t>((starts[k + 1] ? starts[k + 1] : end) - starts[k]));
        scanners.emplace_back(bytes, size, pieces[k]);
    }
    std::vector<std::uint8_t> plain(pieceCount);
    forEachPart(team, static_cast<int>(pieceCount), [&](int part) {
        const std::size_t k = static_cast<std::size_t>(part);
        const char* const limit = starts[k + 1];
        plain[k] = k == 0 ? scanners[k].scan(limit) : scanners[k].scanPiece(starts[k], limit);
    });
    std::vector<std::string_view> open;  // from the root, where the piece before stopped
    long line = 0;                       // the line where it stopped
    for (std::size_t k = 0; k < pieceCount; ++k) {
        const Scanner& scanner = scanners[k];
        if (!plain[k]) return false;
        if (k > 0) {
            if (!scanners[k - 1].stopped() || scanners[k - 1].at() != starts[k] || open.size() != Scanner::outerDepth)
                return false;
            const std::vector<std::string_view>& closed = scanner.outerClosed();
            for (std::size_t j = 0; j < closed.size(); ++j)
                if (closed[j] != open[open.size() - 1 - j]) return false;
            open.resize(scanner.outerOpen());
            for (Event& event : pieces[k].events) event.line += static_cast<std::uint32_t>(line);
        }
        const std::vector<std::string_view> inner = scanner.innerOpen();
        open.insert(open.end(), inner.begin(), inner.end());
        line += scanner.line();
    }
    return true;
}

// A stretch of children of one section, all found in one piece, whose
// records one task of the build makes.
struct Stretch {
    Found* piece;
    std::size_t firstEvent, endEvent;
    std::size_t firstAttribute;  // of the piece's attributes
    pnRecordBuilder::SectionPlace section;
    int firstNumber;
};

// Hands what the scanner found to the record builder, as the streaming
// reader hands it on: children of the root by name, children of a section
// as records (made on the team when there is one), each child of a section
// to onRecord in document order. The bytes are followed by the padding of
// pnDocumentInput::wholeBytes.
void build(const char* bytes, std::vector<Found>& pieces, pnRecordBuilder& builder, pnWorkers* team) {
    auto name = [bytes](const Event& event) { return std::string_view(bytes + event.nameOffset, event.nameLength); };
    // With a team, onRecord sees the records after they are made.
    const bool checkLater = team && builder.wantsRawAttributes();
    std::vector<Stretch> stretches;
    std::vector<std::pair<pnRecordBuilder::SectionPlace, std::size_t>> sections;  // with their children
    bool inSection = false;
    bool continues = false;  // the next child of a section joins the last stretch
    pnRecordBuilder::SectionPlace section{};
    int children = 0;
    for (Found& piece : pieces) {
        continues = false;
        std::size_t attribute = 0;
        for (std::size_t e = 0; e < piece.events.size(); ++e) {
            const Event& event = piece.events[e];
            if (event.depth == 1) {
                if (inSection) sections.push_back({section, static_cast<std::size_t>(children)});
                // A comment and a text child are both named "text".
                inSection = builder.rootChild(event.kind == Event::Element ? name(event) : "text");
                if (inSection) section = builder.currentSection();
                children = 0;
                continues = false;
                continue;
            }
            if (inSection) {
                if (!continues) stretches.push_back({&piece, e, e, attribute, section, children + 1});
                stretches.back().endEvent = e + 1;
                ++children;
                continues = children % stretchRecords != 0;
            }
            attribute += event.attributeCount;
        }
        piece.codes.resize(piece.places.size());
        if (checkLater) piece.plainValues.resize(piece.events.size());
    }
    if (inSection) sections.push_back({section, static_cast<std::size_t>(children)});
    // Sizing a large section's tables is mostly touching their pages.
    forEachPart(team, static_cast<int>(sections.size()), [&](int part) {
        const auto& [place, count] = sections[static_cast<std::size_t>(part)];
        builder.sizeSection(place, count);
    });

    // The children of a stretch with their attributes, as raw.attributes
    // holds them, and the codes of their names.
    auto forEachChild = [&](const Stretch& stretch, pnAttributeList& values, auto&& use) {
        Found& piece = *stretch.piece;
        std::size_t attribute = stretch.firstAttribute;
        for (std::size_t e = stretch.firstEvent; e < stretch.endEvent; ++e) {
            const Event& event = piece.events[e];
            values.resize(event.attributeCount);
            for (std::size_t k = 0; k < values.size(); ++k)
                values[k] = {piece.places[attribute + k].name(bytes), piece.places[attribute + k].value(bytes)};
            use(e, event, piece.codes.data() + attribute);
            attribute += event.attributeCount;
        }
    };
    auto describe = [&](pnRawRecord& record, const Event& event) {
        record.kind = event.kind == Event::Element   ? pnRawRecord::Kind::Element
                      : event.kind == Event::Comment ? pnRawRecord::Kind::Comment
                                                     : pnRawRecord::Kind::Text;
        record.name = event.kind == Event::Element ? name(event) : std::string_view();
        record.documentLine = event.line;
    };
    // Makes the records of a stretch; each child goes to onRecord at once,
    // or later, in checkRecords.
    auto makeRecords = [&](const Stretch& stretch) {
        pnRawRecord record;
        record.section = stretch.section.section;
        record.number = stretch.firstNumber;
        Found& piece = *stretch.piece;
        forEachChild(stretch, record.attributes, [&](std::size_t e, const Event& event, pnAttribute* codes) {
            for (std::size_t k = 0; k < record.attributes.size(); ++k)
                codes[k] = pnAttributeNamed(record.attributes[k].first);
            describe(record, event);
            record.plainValues = builder.makeRecord(stretch.section, record.number, record, record.attributes, codes);
            record.attributeCodes = codes;
            if (checkLater)
                piece.plainValues[e] = record.plainValues;
            else
                builder.checkRecord(record);
            ++record.number;
        });
    };
    if (!team) {
        for (const Stretch& stretch : stretches) makeRecords(stretch);
        return;
    }
    // Each stretch is made by the first thread to take it: one of the team
    // in turn, or the thread that hands the stretches to onRecord, in
    // document order, when it comes to one still untaken.
    enum State : std::uint8_t { Untaken, Taken, Made };
    std::vector<std::atomic<std::uint8_t>> states(stretches.size());
    auto take = [&](std::size_t s) {
        std::uint8_t untaken = Untaken;
        return states[s].compare_exchange_strong(untaken, Taken, std::memory_order_acq_rel);
    };
    auto make = [&](std::size_t s) {
        try {
            makeRecords(stretches[s]);
        } catch (...) {
            // The error ends the reading once every part is done.
            states[s].store(Made, std::memory_order_release);
            throw;
        }
        states[s].store(Made, std::memory_order_release);
    };
    auto checkRecords = [&] {
        if (!checkLater) return;
        pnRawRecord record;
        for (std::size_t s = 0; s < stretches.size(); ++s) {
            if (take(s)) make(s);
            while (states[s].load(std::memory_order_acquire) != Made) std::this_thread::yield();
            const Stretch& stretch = stretches[s];
            record.section = stretch.section.section;
            record.number = stretch.firstNumber;
            forEachChild(stretch, record.attributes, [&](std::size_t e, const Event& event, pnAttribute* codes) {
                describe(record, event);
                record.plainValues = stretch.piece->plainValues[e];
                record.attributeCodes = codes;
                builder.checkRecord(record);
                ++record.number;
            });
        }
    };
    // The task's part 0 hands the stretches to onRecord as its other parts make them.
    forEachPart(team, static_cast<int>(stretches.size()) + 1, [&](int part) {
        if (part == 0) return checkRecords();
        if (take(static_cast<std::size_t>(part - 1))) make(static_cast<std::size_t>(part - 1));
    });
}

// Threads for a document of this size: one, or as many as its pieces.
unsigned threadsFor(std::size_t size) {
    if (size < parallelBytes) return 1;
    return static_cast<unsigned>(std::min<std::size_t>({pnUsableCores(), maxThreads, size / pieceBytes}));
}

}  // namespace

bool pnIsPlainDocument(const std::string& bytes) {
    std::string padded = bytes;
    padded.append(pnDocumentInput::wholePadding - 1, '\0');
    Found found;
    return Scanner(padded.c_str(), bytes.size(), found).scan();
}

bool pnReadPlain(pnDocumentInput& input, pnRecordBuilder& builder, int pieces) {
    // What the scan finds outlives the team: its blocks go back to the
    // system once the team's threads have ended, since unmapping memory
    // while they still watch for work interrupts each of their cores.
    std::vector<Found> found;
    std::unique_ptr<pnWorkers> team;
    auto startTeam = [&](std::size_t bytes) {
        const unsigned threads = pieces > 0 ? static_cast<unsigned>(pieces) : threadsFor(bytes);
        if (threads > 1) team = std::make_unique<pnWorkers>(static_cast<int>(threads) - 1);
        if (team && team->size() == 1) team.reset();
    };
    // The team starts up while the bytes are read, where their number is
    // known ahead.
    const std::size_t expected = input.expectedSize();
    if (expected > 0) startTeam(expected);
    if (!input.readWhole()) return false;
    const char* const bytes = input.wholeBytes();
    const std::size_t size = input.wholeSize();
    if (expected == 0) startTeam(size);
    if (!team || !scanPieces(bytes, size, team.get(), team->size(), found)) {
        // One scan of the whole: the pieces did not join up, or they
        // would not pay.
        found.assign(1, Found());
        reserve(found[0], size);
        if (!Scanner(bytes, size, found[0]).scan()) return false;
    }
    build(bytes, found, builder, team.get());
    return true;
}
