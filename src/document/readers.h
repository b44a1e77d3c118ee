#ifndef KALVEX_DOCUMENT_READERS_H
#define KALVEX_DOCUMENT_READERS_H

// The readers of a network document. They give the record builder the same
// events: the tree reader is the reference, the streaming reader reads
// without a tree, and the plain reader reads the plain documents nearly
// everyone writes without the library.

#include <libxml/parser.h>

#include <string>

#include "document/input.h"
#include "document/library_memory.h"
#include "document/records.h"

// Parser settings of both readers: blank text removed where the library's
// rules say it is not content, nothing fetched from the network, line
// numbers beyond 65535 kept.
constexpr int pnParserOptions = XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_BIG_LINES;

// Reads the whole document through the library's tree. Throws
// pnError("XML Error") when it cannot be read.
void pnReadTree(pnDocumentInput& input, pnRecordBuilder& builder);

// Reads the whole document while it is parsed, without a tree. Returns
// false, having built nothing, for a document the tree reader must read
// (one with a DOCTYPE); the input can then be replayed. Throws
// pnError("XML Error") when it cannot be read.
bool pnReadStream(pnDocumentInput& input, pnRecordBuilder& builder);

// Reads a plain document (see plain_reader.cpp) straight from its bytes,
// a large one on several threads (pieces as pnLoadOptions::plainPieces).
// Returns false, having built nothing, for any other document; its bytes
// can then still be read from the input's start.
bool pnReadPlain(pnDocumentInput& input, pnRecordBuilder& builder, int pieces = 0);
// Whether the plain reader reads a document of these bytes.
bool pnIsPlainDocument(const std::string& bytes);

// Throws pnError("XML Error"), after saying on standard error why when the
// library ran out of memory or the input failed.
[[noreturn]] void pnFailRead(const xmlParserCtxt& context, const pnDocumentInput& input,
                             const pnLibraryMemoryWatch& memory);

#endif
