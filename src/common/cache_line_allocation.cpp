// Arrays start on cache-line boundaries.
//
// The C library's allocator aligns its blocks to 16 bytes only.  A matrix
// whose rows start 16 bytes past a 32-byte boundary splits every other
// 4-wide vector load across two cache lines and spreads each row band over
// one line more: the orbital rotations, the Fock build and the products run
// up to a third slower on such an array than on an aligned one, by the luck
// of where the allocator placed it.  Allocations of 1 KiB and more are
// aligned to 64 bytes; smaller ones are left to the allocator.  Memory from
// posix_memalign is released by free, as the library's operator delete
// does, so only the two allocating forms are replaced (the others call
// them).  Not under AddressSanitizer, which replaces them itself.

#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORB_ADDRESS_SANITIZER 1
#endif
#endif

#if !defined(__SANITIZE_ADDRESS__) && !defined(QUORB_ADDRESS_SANITIZER)

namespace {

void* allocateAligned(std::size_t size) {
    constexpr std::size_t alignedFrom = 1024;
    constexpr std::size_t cacheLine = 64;
    if (size == 0) size = 1;
    for (;;) {
        void* block = nullptr;
        if (size < alignedFrom)
            block = std::malloc(size);
        else if (posix_memalign(&block, cacheLine, size) != 0)
            block = nullptr;
        if (block) return block;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

}  // namespace

void* operator new(std::size_t size) { return allocateAligned(size); }
void* operator new[](std::size_t size) { return allocateAligned(size); }

#endif
