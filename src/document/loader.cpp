/*
 * Loads a document through the requested reader, falling back to the tree reader on the replayed
 * input.
 */
#include "document/loader.h"

#include "document/input.h"
#include "document/readers.h"
#include "document/records.h"

pnDocument pnLoadDocument(const char* fileName, const pnLoadOptions& options, pnReader reader) {
    pnDocumentInput input(fileName);
    pnDocument document;
    if (options.keepInfo) document.info.fileName = fileName;
    if (reader != pnReader::Tree) {
        pnRecordBuilder builder(options, document);
        // pnReadPlain returns false only before building anything, so pnReadStream can take over
        // the same builder.
        if ((reader == pnReader::Plain && pnReadPlain(input, builder, options.plainPieces)) || pnReadStream(input, builder)) {
            builder.finish();
            return document;
        }
    }
    input.replay();
    pnRecordBuilder builder(options, document);
    pnReadTree(input, builder);
    builder.finish();
    return document;
}
