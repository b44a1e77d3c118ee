#ifndef KALVEX_DOCUMENT_MAPPED_ALLOCATOR_H
#define KALVEX_DOCUMENT_MAPPED_ALLOCATOR_H

// An allocator that maps each block from the system and unmaps it when it
// is freed, for the large blocks that live only while a document is read
// (its bytes, what the plain reader found in them). Freed through malloc,
// such a block would raise glibc's threshold for mapping blocks, and the
// solver's blocks would then come from the heap, which grows the peak.
// A block of a huge page or more is laid on huge pages where it covers
// them: touching it then costs a page fault per huge page rather than one
// per small page.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>

namespace pnMapped {

constexpr std::size_t hugePage = std::size_t{2} << 20;

inline std::size_t pageRounded(std::size_t bytes) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

// A block of `bytes` (rounded to whole pages), whose pages are touched on
// the threads that write them; a large one starts on a huge page boundary,
// with the system advised to back it with huge pages.
inline void* map(std::size_t bytes) {
    if (bytes > std::numeric_limits<std::size_t>::max() - 2 * hugePage) throw std::bad_alloc();
    if (bytes < hugePage) {
        void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) throw std::bad_alloc();
        return block;
    }
    const std::size_t length = pageRounded(bytes);
    const std::size_t reach = length + hugePage;
    void* mapped = mmap(nullptr, reach, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    char* const start = static_cast<char*>(mapped);
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(start);
    const std::size_t head = (hugePage - address % hugePage) % hugePage;
    if (head > 0) munmap(start, head);
    if (reach - head > length) munmap(start + head + length, reach - head - length);
    madvise(start + head, length, MADV_HUGEPAGE);
    return start + head;
}

inline void unmap(void* block, std::size_t bytes) { munmap(block, pageRounded(bytes)); }

}  // namespace pnMapped

template <class T>
struct pnMappedAllocator {
    using value_type = T;

    pnMappedAllocator() = default;
    template <class U>
    pnMappedAllocator(const pnMappedAllocator<U>&) {}

    T* allocate(std::size_t count) {
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(pnMapped::map(count * sizeof(T)));
    }
    void deallocate(T* block, std::size_t count) { pnMapped::unmap(block, count * sizeof(T)); }
    // An element made without a value is left as the memory holds it (zeros
    // in a freshly mapped block) rather than zeroed again, so that a table
    // sized ahead is touched only where it is written.
    template <class U>
    void construct(U* element) noexcept(std::is_nothrow_default_constructible<U>::value) {
        ::new (static_cast<void*>(element)) U;
    }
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
