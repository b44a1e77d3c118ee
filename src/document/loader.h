#ifndef KALVEX_DOCUMENT_LOADER_H
#define KALVEX_DOCUMENT_LOADER_H

// The network document loader: the document's node and line records, its
// echo on standard output, and what it keeps beside them when asked.

#include <vector>

#include "document/document_info.h"
#include "document/echo.h"
#include "line.h"
#include "node.h"

struct pnDocument {
    std::vector<pnNode> nodes;  // of the last node section
    std::vector<pnLine> lines;  // of the last line section
    pnDocumentInfo info;        // filled when options.keepInfo
    pnEcho echo;                // with options.echo; still to be written when options.echoLater
};

// Which reader reads the document: the plain reader where it can, else the
// streaming reader where it can, else the tree reader; or the streaming
// reader where it can, else the tree reader; or the tree reader always
// (the reference the others are held to).
enum class pnReader { Plain, Streaming, Tree };

// Reads the document named fileName ("-": standard input). Throws
// pnError("XML Error") when it cannot be read, with the reason on standard
// error; the echo (when options.echo) is written, or kept for later with
// options.echoLater, only for a document that was read whole. For such a document the checks' onRecord may have seen
// some records before the error was found.
pnDocument pnLoadDocument(const char* fileName, const pnLoadOptions& options,
                          pnReader reader = pnReader::Plain);

#endif
