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

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "document/mapped_allocator.h"
#include "document/readers.h"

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
// comments and blank contents of depth 1 and 2, and the attributes of each
// element of depth 2, as places in the bytes (compact, since all of it is
// kept until the whole document is known to be plain).
struct Span {
    std::uint32_t offset;
    std::uint32_t length;
};
struct Event {
    // A blank content is a text child of its element.
    enum Kind : std::uint8_t { Element, Comment, Text };
    Kind kind;
    std::uint8_t depth;  // 1 or 2
    std::uint32_t attributeCount;
    Span name;  // of an element
    long line;
};
struct Attribute {
    Span name, value;
};
struct Found {
    std::vector<Event, pnMappedAllocator<Event>> events;
    std::vector<Attribute, pnMappedAllocator<Attribute>> attributes;  // of each depth-2 element, in order
};

// Runs over the whole document and notes what it holds; false as soon as
// it meets anything outside the form. Depth 0 is the root element. The NUL
// after the bytes ends every run, as a NUL inside them does, so that no
// loop needs to look for the end.
class Scanner {
public:
    // bytes[size] is a NUL.
    Scanner(const char* bytes, std::size_t size, Found& found)
        : begin_(bytes), at_(bytes), end_(bytes + size), found_(found) {}

    bool scan() {
        if (bytes() > std::numeric_limits<std::uint32_t>::max()) return false;
        if (startsWith("<?xml") && is(at_[5], Blank) && !declaration()) return false;
        if (!comments() || *at_ != '<' || !element()) return false;
        return comments() && at_ == end_;
    }

private:
    struct Open {
        std::string_view name;
        bool hasChild = false;
    };

    std::size_t bytes() const { return static_cast<std::size_t>(end_ - begin_); }
    Span span(std::string_view text) const {
        return {static_cast<std::uint32_t>(text.data() - begin_), static_cast<std::uint32_t>(text.size())};
    }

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
        const unsigned char inQuotes = quote == '"' ? InDoubleQuotes : InSingleQuotes;
        const char* start = ++at_;
        // Four at a time first: most values are numbers of several digits.
        while (is(at_[0], inQuotes) && is(at_[1], inQuotes) && is(at_[2], inQuotes) && is(at_[3], inQuotes)) at_ += 4;
        while (is(*at_, inQuotes)) ++at_;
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
        attributes_.clear();
        // A bit for each attribute's first letter and length: most need no
        // search for an earlier one of the same name.
        std::uint64_t seen = 0;
        for (;;) {
            std::size_t count = 0;
            if (!blanks(&count)) return false;
            if (*at_ == '>' || (at_[0] == '/' && at_[1] == '>')) break;
            std::string_view attributeName, attributeValue;
            if (count == 0 || attributes_.size() == maxAttributes || !name(attributeName) || !value(attributeValue))
                return false;
            const std::uint64_t bit = std::uint64_t{1} << ((attributeName[0] + attributeName.size()) & 63);
            if (seen & bit)
                for (const auto& earlier : attributes_)
                    if (earlier.first == attributeName) return false;
            seen |= bit;
            attributes_.emplace_back(attributeName, attributeValue);
        }
        empty = *at_ == '/';
        if (depth == 1 || depth == 2) {
            found_.events.push_back({Event::Element, static_cast<std::uint8_t>(depth),
                                     static_cast<std::uint32_t>(depth == 2 ? attributes_.size() : 0),
                                     span(elementName), line_});
            if (depth == 2)
                for (const auto& [name, value] : attributes_) found_.attributes.push_back({span(name), span(value)});
        }
        at_ += empty ? 2 : 1;
        if (!empty) open_.push_back({elementName});
        return true;
    }

    void child(Event::Kind kind, std::size_t depth) {
        if (depth == 1 || depth == 2) found_.events.push_back({kind, static_cast<std::uint8_t>(depth), 0, {}, line_});
    }

    // The root element from its '<' to the end of its end tag.
    bool element() {
        ++at_;
        bool empty = false;
        if (!startTag(0, empty)) return false;
        while (!open_.empty()) {
            std::size_t count = 0;
            if (!blanks(&count) || !take("<")) return false;
            Open& current = open_.back();
            const std::size_t depth = open_.size() - 1;
            if (take("/")) {
                if (!current.hasChild && count > 0) child(Event::Text, depth + 1);
                std::string_view endName;
                if (!name(endName) || endName != current.name || !blanks() || !take(">")) return false;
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
    long line_ = 1;
    Found& found_;
    pnAttributeList attributes_;  // of the current start tag
    std::vector<Open> open_;
};

// Hands what the scanner found to the record builder, as the streaming
// reader hands it on: children of the root by name, children of a section
// as records.
void build(const char* bytes, const Found& found, pnRecordBuilder& builder) {
    auto text = [bytes](Span span) { return std::string_view(bytes + span.offset, span.length); };
    pnRawRecord record;
    bool inSection = false;
    const Attribute* attribute = found.attributes.data();
    for (const Event& event : found.events) {
        if (event.depth == 1) {
            // A comment and a text child are both named "text".
            inSection = builder.rootChild(event.kind == Event::Element ? text(event.name) : "text");
            continue;
        }
        record.attributes.resize(event.attributeCount);
        for (auto& [name, value] : record.attributes) {
            name = text(attribute->name);
            value = text(attribute->value);
            ++attribute;
        }
        if (!inSection) continue;
        record.kind = event.kind == Event::Element   ? pnRawRecord::Kind::Element
                      : event.kind == Event::Comment ? pnRawRecord::Kind::Comment
                                                     : pnRawRecord::Kind::Text;
        record.name = event.kind == Event::Element ? text(event.name) : std::string_view();
        record.documentLine = event.line;
        builder.record(record, record.attributes);
    }
}

}  // namespace

bool pnIsPlainDocument(const std::string& bytes) {
    Found found;
    return Scanner(bytes.c_str(), bytes.size(), found).scan();
}

bool pnReadPlain(pnDocumentInput& input, pnRecordBuilder& builder) {
    if (!input.readWhole()) return false;
    Found found;
    // Room for a usual document's findings at once (a plain record takes
    // some 16 bytes an attribute and 100 an element).
    found.events.reserve(input.wholeSize() / 100);
    found.attributes.reserve(input.wholeSize() / 16);
    if (!Scanner(input.wholeBytes(), input.wholeSize(), found).scan()) return false;
    build(input.wholeBytes(), found, builder);
    return true;
}
