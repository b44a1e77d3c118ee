// The streaming reader: libxml2's SAX2 parser hands over the document piece
// by piece and the records are made as it goes, with no tree. Documents with
// a DOCTYPE (entities, declared defaults and element declarations change
// what the tree holds) are left to the tree reader.
//
// Which blank text counts is decided inside the parser, from the element
// being built (ctxt->node): so the reader pushes a stand-in node per open
// element whose first and last children say only whether they are text,
// exactly what that decision reads.

#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>

#include <array>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "document/readers.h"

namespace {

class StreamReader {
public:
    StreamReader(pnDocumentInput& input, pnRecordBuilder& builder) : input_(input), builder_(builder) {
        textChild_.type = XML_TEXT_NODE;
        cdataChild_.type = XML_CDATA_SECTION_NODE;
        otherChild_.type = XML_COMMENT_NODE;
    }

    // False when the document has a DOCTYPE: nothing was built then, and
    // the input can be read again from its start.
    bool read();

private:
    struct Level {
        xmlNode standIn{};  // what the parser sees as the open element
        bool isSection = false;
        long line = 0;           // where its start tag ends
        long lastChildLine = 0;  // the line the tree gives its last child
    };

    static StreamReader& self(void* context) {
        return *static_cast<StreamReader*>(static_cast<xmlParserCtxt*>(context)->_private);
    }
    // Runs one event; an exception stops the parser and is rethrown after it.
    template <class Event>
    static void guarded(void* context, Event event) {
        StreamReader& reader = self(context);
        try {
            event(reader);
        } catch (...) {
            reader.failure_ = std::current_exception();
            xmlStopParser(reader.context_);
        }
    }

    static void internalSubset(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
        StreamReader& reader = self(context);
        reader.hasDoctype_ = true;
        xmlStopParser(reader.context_);
    }
    static void startElement(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri,
                             int, const xmlChar**, int attributeCount, int, const xmlChar** attributes) {
        guarded(context, [&](StreamReader& reader) {
            reader.onStartElement(localName, prefix, uri, attributeCount, attributes);
        });
    }
    static void endElement(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
        guarded(context, [](StreamReader& reader) { reader.onEndElement(); });
    }
    static void characters(void* context, const xmlChar*, int) {
        guarded(context, [](StreamReader& reader) { reader.onText(pnRawRecord::Kind::Text); });
    }
    static void ignorableBlanks(void*, const xmlChar*, int) {}
    static void cdataBlock(void* context, const xmlChar*, int) {
        guarded(context, [](StreamReader& reader) { reader.onText(pnRawRecord::Kind::CData); });
    }
    static void comment(void* context, const xmlChar*) {
        guarded(context, [](StreamReader& reader) { reader.onChild(pnRawRecord::Kind::Comment, "text"); });
    }
    static void processingInstruction(void* context, const xmlChar* target, const xmlChar*) {
        guarded(context, [&](StreamReader& reader) {
            reader.onChild(pnRawRecord::Kind::Other, reinterpret_cast<const char*>(target));
        });
    }

    void onStartElement(const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri, int attributeCount,
                        const xmlChar** attributes);
    void onEndElement();
    void onText(pnRawRecord::Kind kind);
    void onChild(pnRawRecord::Kind kind, std::string_view name);
    // Adds a child to the open element; true when it is a record of a section.
    bool addChild(const xmlNode* kind);
    std::string_view qualifiedName(const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri);
    std::string_view otherName(const xmlChar* localName, std::size_t first);
    std::string_view prefixedName(const xmlChar* localName, const xmlChar* prefix);
    void readAttributes(int count, const xmlChar** attributes);
    std::string_view withAmpersands(std::string_view value);

    pnDocumentInput& input_;
    pnRecordBuilder& builder_;
    xmlParserCtxt* context_ = nullptr;
    bool hasDoctype_ = false;
    std::exception_ptr failure_;
    // The open elements, innermost last. The parser keeps pointers to the
    // stand-ins, so a level never moves, and it stays allocated for the
    // next element as deep.
    class OpenElements {
    public:
        bool empty() const { return depth_ == 0; }
        std::size_t size() const { return depth_; }
        Level& back() { return *levels_[depth_ - 1]; }
        // A new innermost element's level; nothing writes the stand-in's
        // other fields, which stay as made.
        Level& push(bool isSection, long line) {
            if (depth_ == levels_.size()) levels_.push_back(std::make_unique<Level>());
            Level& level = *levels_[depth_++];
            level.standIn.type = XML_ELEMENT_NODE;
            level.standIn.children = level.standIn.last = nullptr;
            level.isSection = isSection;
            level.line = line;
            level.lastChildLine = 0;
            return level;
        }
        void pop_back() { --depth_; }

    private:
        std::vector<std::unique_ptr<Level>> levels_;
        std::size_t depth_ = 0;
    };
    OpenElements open_;
    // What the stand-ins' children point to: text, CDATA, anything else.
    xmlNode textChild_{};
    xmlNode cdataChild_{};
    xmlNode otherChild_{};
    // Names the parser's dictionary holds, by their pointers there, so that
    // their lengths are counted once: a table on a hash of the pointer.
    struct InternedName {
        const xmlChar* interned = nullptr;
        std::string_view name;
    };
    static constexpr int internedNameBits = 6;
    std::array<InternedName, std::size_t{1} << internedNameBits> internedNames_;
    pnRawRecord record_;  // reused, so that its attribute list keeps its room
    std::deque<std::string> decoded_;  // attribute values and names that needed a copy
};

struct FreeContext {
    void operator()(xmlParserCtxt* context) const {
        if (context->myDoc) xmlFreeDoc(context->myDoc);
        xmlFreeParserCtxt(context);
    }
};

bool StreamReader::read() {
    pnLibraryMemoryWatch memory;
    xmlSAXHandler handler;
    xmlSAXVersion(&handler, 2);  // the library's own handlers for the rest (diagnostics, the empty document)
    handler.internalSubset = internalSubset;
    handler.startElementNs = startElement;
    handler.endElementNs = endElement;
    handler.characters = characters;
    // Kept apart from characters, so that the parser asks which blanks count.
    handler.ignorableWhitespace = ignorableBlanks;
    handler.cdataBlock = cdataBlock;
    handler.comment = comment;
    handler.processingInstruction = processingInstruction;
    handler.reference = nullptr;  // entity references exist only with a DOCTYPE
    std::unique_ptr<xmlParserCtxt, FreeContext> context(xmlCreateIOParserCtxt(
        &handler, nullptr, pnDocumentInput::read, nullptr, &input_, XML_CHAR_ENCODING_NONE));
    if (!context) throw std::bad_alloc();
    context_ = context.get();
    context_->_private = this;
    context_->userData = context_;
    xmlCtxtUseOptions(context_, pnParserOptions);
    if (!context_->input->filename) context_->input->filename = reinterpret_cast<char*>(xmlStrdup(
        reinterpret_cast<const xmlChar*>(input_.name().c_str())));
    xmlParseDocument(context_);
    if (failure_) std::rethrow_exception(failure_);
    if (hasDoctype_) return false;
    if (!context_->wellFormed || context_->errNo == XML_ERR_NO_MEMORY || memory.failed())
        pnFailRead(*context_, input_, memory);
    return true;
}

bool StreamReader::addChild(const xmlNode* kind) {
    Level& level = open_.back();
    xmlNode& parent = level.standIn;
    // A CDATA section has no line of its own in the tree: it is given its
    // previous sibling's, unless that is CDATA too, else its element's.
    if (kind != &cdataChild_)
        level.lastChildLine = context_->input->line;
    else if (!parent.last || parent.last == &cdataChild_)
        level.lastChildLine = level.line;
    if (!parent.children) parent.children = const_cast<xmlNode*>(kind);
    parent.last = const_cast<xmlNode*>(kind);
    return open_.size() == 2 && open_.back().isSection;
}

std::string_view StreamReader::qualifiedName(const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri) {
    if (prefix && !uri) return prefixedName(localName, prefix);
    const std::uint64_t address = reinterpret_cast<std::uintptr_t>(localName);
    const std::size_t first = static_cast<std::size_t>(address * 0x9e3779b97f4a7c15u >> (64 - internedNameBits));
    const InternedName& slot = internedNames_[first];
    return slot.interned == localName ? slot.name : otherName(localName, first);
}

std::string_view StreamReader::otherName(const xmlChar* localName, std::size_t first) {
    // Open addressing: from the first slot on, up to a free one (slots
    // are never emptied, so a free one ends the search).
    InternedName* freeSlot = nullptr;
    for (std::size_t probe = 0; probe < 4 && !freeSlot; ++probe) {
        InternedName& slot = internedNames_[(first + probe) % internedNames_.size()];
        if (slot.interned == localName) return slot.name;
        if (!slot.interned) freeSlot = &slot;
    }
    const std::string_view name = reinterpret_cast<const char*>(localName);
    // A dictionary entry stays as it is while the parser lives.
    if (freeSlot && xmlDictOwns(context_->dict, localName) == 1) *freeSlot = {localName, name};
    return name;
}

std::string_view StreamReader::prefixedName(const xmlChar* localName, const xmlChar* prefix) {
    // A prefix without a namespace stays part of the name, as in the tree.
    decoded_.push_back(std::string(reinterpret_cast<const char*>(prefix)) + ":" +
                       reinterpret_cast<const char*>(localName));
    return decoded_.back();
}

void StreamReader::readAttributes(int count, const xmlChar** attributes) {
    pnAttributeList& list = record_.attributes;
    list.resize(static_cast<std::size_t>(count));
    for (auto& [name, value] : list) {
        name = qualifiedName(attributes[0], attributes[1], attributes[2]);
        value = std::string_view(reinterpret_cast<const char*>(attributes[3]),
                                 static_cast<std::size_t>(attributes[4] - attributes[3]));
        attributes += 5;
        // The parser hands a literal ampersand on as "&#38;", which the tree
        // turns back into "&".
        if (value.find('&') != std::string_view::npos) value = withAmpersands(value);
    }
}

std::string_view StreamReader::withAmpersands(std::string_view value) {
    std::string plain;
    for (std::size_t at = 0; at < value.size();) {
        if (value.compare(at, 5, "&#38;") == 0) {
            plain += '&';
            at += 5;
        } else {
            plain += value[at++];
        }
    }
    decoded_.push_back(std::move(plain));
    return decoded_.back();
}

void StreamReader::onStartElement(const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri,
                                  int attributeCount, const xmlChar** attributes) {
    bool isSection = false;
    if (open_.empty()) {
        input_.release();  // past the prolog: no DOCTYPE can follow
    } else {
        const bool isRecord = addChild(&otherChild_);
        decoded_.clear();
        std::string_view name = qualifiedName(localName, prefix, uri);
        if (open_.size() == 1) {
            isSection = builder_.rootChild(name);
        } else if (isRecord) {
            readAttributes(attributeCount, attributes);
            record_.kind = pnRawRecord::Kind::Element;
            record_.name = name;
            record_.documentLine = open_.back().lastChildLine;
            builder_.record(record_, record_.attributes);
        }
    }
    Level& level = open_.push(isSection, context_->input->line);
    // Also the parser's depth limit, as the tree builder meets it.
    if (nodePush(context_, &level.standIn) < 0) open_.pop_back();
}

void StreamReader::onEndElement() {
    nodePop(context_);
    open_.pop_back();
}

void StreamReader::onText(pnRawRecord::Kind kind) {
    if (open_.empty()) return;
    const xmlNode* last = open_.back().standIn.last;
    // Text joins a text child before it, CDATA a CDATA child.
    if (kind == pnRawRecord::Kind::Text && last == &textChild_) return;
    if (kind == pnRawRecord::Kind::CData && last == &cdataChild_) return;
    onChild(kind, "text");
}

void StreamReader::onChild(pnRawRecord::Kind kind, std::string_view name) {
    if (open_.empty()) return;  // before or after the root element
    const xmlNode* child = kind == pnRawRecord::Kind::Text    ? &textChild_
                           : kind == pnRawRecord::Kind::CData ? &cdataChild_
                                                              : &otherChild_;
    bool isRecord = addChild(child);
    if (open_.size() == 1) {
        builder_.rootChild(name);
    } else if (isRecord) {
        record_.attributes.clear();
        record_.kind = kind;
        record_.name = {};
        record_.documentLine = open_.back().lastChildLine;
        builder_.record(record_, record_.attributes);
    }
}

}  // namespace

bool pnReadStream(pnDocumentInput& input, pnRecordBuilder& builder) { return StreamReader(input, builder).read(); }
