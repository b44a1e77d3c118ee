#ifndef KALVEX_DOCUMENT_LIBRARY_MEMORY_H
#define KALVEX_DOCUMENT_LIBRARY_MEMORY_H

// Notices when the XML library cannot get memory while it parses. The
// library tells of a failed allocation in its buffers only through its
// generic error messages, and the parse then fails with an ordinary
// syntax error, so the allocator itself is watched: while the watch lives,
// the library's allocation functions are wrapped.

class pnLibraryMemoryWatch {
public:
    pnLibraryMemoryWatch();
    ~pnLibraryMemoryWatch();
    pnLibraryMemoryWatch(const pnLibraryMemoryWatch&) = delete;
    pnLibraryMemoryWatch& operator=(const pnLibraryMemoryWatch&) = delete;

    // Whether an allocation failed since the watch began.
    bool failed() const;
};

#endif
