// The tree reader: the library parses the whole document into a tree, and
// the walk hands the root element's children and the sections' children to
// the record builder, attribute values as xmlGetProp gives them.

#include <libxml/entities.h>
#include <libxml/tree.h>
#include <libxml/valid.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>

#include "document/readers.h"
#include "error.h"

namespace {

// Frees the context alone: the document xmlCtxtReadIO returns belongs to the caller and has its
// own deleter below.
struct FreeContext {
    void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};
struct FreeDocument {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};

const char* text(const xmlChar* value) { return reinterpret_cast<const char*>(value); }

// The name the echo prints for a child of the root element, by its kind.
const char* childName(const xmlNode* child) {
    // The streaming reader passes the same "text" for these three kinds, so the echo does not
    // depend on which reader ran.
    switch (child->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
        return "text";
    default:
        // A null name must become "", because rootChild takes a string_view, which cannot be built
        // from a null pointer.
        return child->name ? text(child->name) : "";
    }
}

pnRawRecord::Kind kindOf(const xmlNode* child) {
    switch (child->type) {
    case XML_ELEMENT_NODE:
        return pnRawRecord::Kind::Element;
    case XML_TEXT_NODE:
        return pnRawRecord::Kind::Text;
    case XML_COMMENT_NODE:
        return pnRawRecord::Kind::Comment;
    case XML_CDATA_SECTION_NODE:
        return pnRawRecord::Kind::CData;
    // Processing instructions end here, as in the streaming reader, and so do entity reference
    // nodes, which only a tree can hold.
    default:
        return pnRawRecord::Kind::Other;
    }
}

// Attribute values as xmlGetProp gives them, entity references expanded;
// but where xmlGetProp concatenates without bound, the expansion stops
// once all values together grow beyond ten times the document (the
// library's own limit on entity amplification in content) plus a margin.
class AttributeReader {
public:
    // The budget is set once, after the parse, and is shared by the whole document: startRecord
    // does not refill it. With 1,000,000 bytes read it is 10,000,000 + 1,048,576 = 11,048,576
    // bytes.
    AttributeReader(xmlDoc* document, const pnDocumentInput& input)
        : document_(document), input_(input), budget_(10 * input.bytesRead() + (std::size_t{1} << 20)) {}

    void startRecord() { values_.clear(); }

    // The value of xmlGetProp(element, name), if any, kept until the next
    // startRecord.
    bool read(xmlNode* element, const char* name, std::string_view& value) {
        xmlAttr* found = xmlHasProp(element, reinterpret_cast<const xmlChar*>(name));
        if (!found) return false;
        // xmlHasProp may return the DTD's declaration of a defaulted attribute, cast to xmlAttr.
        // The type field lies at the same place in both structs, so it must be tested before
        // anything else is read through the pointer.
        if (found->type == XML_ATTRIBUTE_DECL) {
            const xmlChar* byDefault = reinterpret_cast<xmlAttribute*>(found)->defaultValue;
            value = byDefault ? text(byDefault) : "";
            return true;
        }
        value = expand(found, name);
        return true;
    }

    // Every attribute of element in document order, then the declared
    // defaults it does not give.
    void readAll(xmlNode* element, pnAttributeList& all) {
        for (xmlAttr* attribute = element->properties; attribute; attribute = attribute->next)
            all.emplace_back(text(attribute->name), expand(attribute, text(attribute->name)));
        if (!document_->intSubset) return;
        xmlElement* declaration = xmlGetDtdElementDesc(document_->intSubset, element->name);
        for (xmlAttribute* byDefault = declaration ? declaration->attributes : nullptr; byDefault;
             byDefault = byDefault->nexth) {
            // Unless xmlHasProp returns this very declaration, the element gives the attribute
            // itself. If type defaults to "a" and the element says type="b", the loop above has
            // already listed "b" and the default is skipped.
            if (byDefault->prefix || !byDefault->defaultValue || xmlHasProp(element, byDefault->name) !=
                                                                     reinterpret_cast<xmlAttr*>(byDefault))
                continue;
            all.emplace_back(text(byDefault->name), text(byDefault->defaultValue));
        }
    }

private:
    std::string_view expand(xmlAttr* attribute, const char* name) {
        const xmlNode* children = attribute->children;
        if (!children) return "";
        // The common case, one text node, is a view straight into the tree: no copy, nothing taken
        // from the budget, and valid as long as the document.
        if (children->type == XML_TEXT_NODE && !children->next)
            return children->content ? text(children->content) : "";
        values_.emplace_back();
        append(values_.back(), children, attribute, name);
        return values_.back();
    }

    // What xmlNodeListGetString(document, list, 1) gives.
    void append(std::string& value, const xmlNode* list, const xmlAttr* attribute, const char* name) {
        // Recursion expands entities inside entities, walking an entity's children again at every
        // reference. If b is "&a;&a;" and a holds 10 characters, the value "&b;&b;" adds 4 times
        // 10, and all 40 bytes are charged.
        for (const xmlNode* node = list; node; node = node->next) {
            if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
                add(value, node->content, attribute, name);
            } else if (node->type == XML_ENTITY_REF_NODE) {
                xmlEntity* entity = xmlGetDocEntity(document_, node->name);
                if (entity)
                    append(value, entity->children, attribute, name);
                else
                    add(value, node->content, attribute, name);
            }
        }
    }

    void add(std::string& value, const xmlChar* content, const xmlAttr* attribute, const char* name) {
        if (!content) return;
        std::size_t length = std::strlen(text(content));
        // Tested before the subtraction, since budget_ is unsigned and would wrap around to a huge
        // allowance. A piece that exactly uses up the budget still passes.
        if (length > budget_) {
            std::fprintf(stderr, "kalvex: %s:%ld: attribute '%s': entity references expand beyond the limit\n",
                         input_.name().c_str(), xmlGetLineNo(attribute->parent), name);
            throw pnError("XML Error");
        }
        budget_ -= length;
        value.append(text(content), length);
    }

    xmlDoc* document_;
    const pnDocumentInput& input_;
    std::size_t budget_;
    std::deque<std::string> values_;  // a deque: views of earlier values stay valid
};

// Call it right after rootChild returned true for this section: the builder's current section
// picks the attribute list, once for all children.
void readSection(xmlNode* section, pnRecordBuilder& builder, AttributeReader& attributes) {
    const bool wantAll = builder.wantsRawAttributes();
    const bool nodes = builder.section() == pnRawRecord::Section::Nodes;
    pnAttributeList values, all;
    // Text, comments and other non-elements become records too, with no name and no values.
    for (xmlNode* child = section->children; child; child = child->next) {
        pnRawRecord raw;
        raw.kind = kindOf(child);
        raw.documentLine = xmlGetLineNo(child);
        values.clear();
        attributes.startRecord();
        if (raw.kind == pnRawRecord::Kind::Element) {
            raw.name = text(child->name);
            std::string_view value;
            if (nodes) {
                for (std::string_view name : pnNodeAttributeNames)
                    if (attributes.read(child, name.data(), value)) values.emplace_back(name, value);
            } else {
                for (std::string_view name : pnLineAttributeNames)
                    if (attributes.read(child, name.data(), value)) values.emplace_back(name, value);
            }
            // This expands the attributes a second time, so values built from entities are charged
            // to the budget twice when onRecord is set.
            if (wantAll) {
                all.clear();
                attributes.readAll(child, all);
                raw.attributes = all;
            }
        }
        // The record must be made before the next startRecord, which frees the strings that values
        // and raw.attributes may point into.
        builder.record(raw, values);
    }
}

}  // namespace

// Shared by both readers. It always throws, and callers rely on that: pnReadTree would otherwise
// go on with a null document.
void pnFailRead(const xmlParserCtxt& context, const pnDocumentInput& input, const pnLibraryMemoryWatch& memory) {
    if (context.errNo == XML_ERR_NO_MEMORY || memory.failed())
        std::fprintf(stderr, "kalvex: out of memory reading '%s'\n", input.name().c_str());
    else
        input.reportFailure();
    throw pnError("XML Error");
}

void pnReadTree(pnDocumentInput& input, pnRecordBuilder& builder) {
    pnLibraryMemoryWatch memory;
    std::unique_ptr<xmlParserCtxt, FreeContext> context(xmlNewParserCtxt());
    if (!context) throw std::bad_alloc();
    std::unique_ptr<xmlDoc, FreeDocument> document(xmlCtxtReadIO(
        context.get(), pnDocumentInput::read, nullptr, &input, input.name().c_str(), nullptr, pnParserOptions));
    // A returned tree is not proof of success: after a failed allocation it may be incomplete, so
    // both signs of memory failure are tested as well.
    if (!document || context->errNo == XML_ERR_NO_MEMORY || memory.failed()) pnFailRead(*context, input, memory);
    xmlNode* root = xmlDocGetRootElement(document.get());
    if (!root) return;
    AttributeReader attributes(document.get(), input);
    // A section's children are read before the next rootChild call, because the builder files
    // records under the section opened last.
    for (xmlNode* child = root->children; child; child = child->next)
        if (builder.rootChild(childName(child))) readSection(child, builder, attributes);
}
