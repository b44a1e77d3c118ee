/*
 * Each wrapper forwards to the saved libxml2 function and sets one shared flag on a null result;
 * the watch clears it on construction.
 */
#include "document/library_memory.h"

#include <libxml/xmlmemory.h>

namespace {

// The functions the watch wraps; one watch at a time (loading is single-threaded).
xmlFreeFunc previousFree;
xmlMallocFunc previousMalloc;
xmlReallocFunc previousRealloc;
xmlStrdupFunc previousStrdup;
bool allocationFailed = false;

void* watchedMalloc(std::size_t size) {
    void* block = previousMalloc(size);
    if (!block) allocationFailed = true;
    return block;
}

void* watchedRealloc(void* block, std::size_t size) {
    void* moved = previousRealloc(block, size);
    // Null for size 0 can simply mean the block was freed, so it is not counted.
    if (!moved && size != 0) allocationFailed = true;
    return moved;
}

char* watchedStrdup(const char* text) {
    char* copy = previousStrdup(text);
    if (!copy) allocationFailed = true;
    return copy;
}

}  // namespace

pnLibraryMemoryWatch::pnLibraryMemoryWatch() {
    // The originals must be saved before the wrappers go in, since those call through them; free
    // stays unwrapped.
    xmlMemGet(&previousFree, &previousMalloc, &previousRealloc, &previousStrdup);
    allocationFailed = false;
    xmlMemSetup(previousFree, watchedMalloc, watchedRealloc, watchedStrdup);
}

pnLibraryMemoryWatch::~pnLibraryMemoryWatch() {
    xmlMemSetup(previousFree, previousMalloc, previousRealloc, previousStrdup);
}

bool pnLibraryMemoryWatch::failed() const { return allocationFailed; }
