#ifndef KALVEX_DOCUMENT_MAPPED_ALLOCATOR_H
#define KALVEX_DOCUMENT_MAPPED_ALLOCATOR_H

// An allocator that maps each block from the system and unmaps it when it
// is freed, for the large blocks that live only while a document is read
// (its bytes, what the plain reader found in them). Freed through malloc,
// such a block would raise glibc's threshold for mapping blocks, and the
// solver's blocks would then come from the heap, which grows the peak.

#include <sys/mman.h>

#include <cstddef>
#include <limits>
#include <new>

template <class T>
struct pnMappedAllocator {
    using value_type = T;

    pnMappedAllocator() = default;
    template <class U>
    pnMappedAllocator(const pnMappedAllocator<U>&) {}

    T* allocate(std::size_t count) {
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
        void* block = mmap(nullptr, count * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (block == MAP_FAILED) throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, std::size_t count) { munmap(block, count * sizeof(T)); }
};

template <class T, class U>
bool operator==(const pnMappedAllocator<T>&, const pnMappedAllocator<U>&) {
    return true;
}
template <class T, class U>
bool operator!=(const pnMappedAllocator<T>&, const pnMappedAllocator<U>&) {
    return false;
}

#endif
