#include "document/loader.h"

#include "document/input.h"
#include "document/readers.h"
#include "document/records.h"

pnDocument pnLoadDocument(const char* fileName, const pnLoadOptions& options) {
    pnDocumentInput input(fileName);
    pnDocument document;
    if (options.keepInfo) document.info.fileName = fileName;
    pnRecordBuilder builder(options, document);
    pnReadTree(input, builder);
    builder.finish();
    return document;
}
