#include "common/heap_pages.h"

#include <cstdint>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace quorb {

void preferLargePagesForTheHeap() {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
    constexpr int heapStep = 256 << 20;
    constexpr std::uintptr_t largePage = std::uintptr_t{2} << 20;
    if (mallopt(M_MMAP_THRESHOLD, heapStep) != 1 || mallopt(M_TRIM_THRESHOLD, 2 * heapStep) != 1 ||
        mallopt(M_TOP_PAD, heapStep) != 1)
        return;
    // An allocation beyond the free top of the heap grows it by the pad.
    // Once it is freed, the top of the heap runs from its place to the
    // break; a block kept up to the first large-page boundary past its end
    // (where the allocator has already written) makes every later
    // allocation start on large pages.
    constexpr std::size_t probe = std::size_t{1} << 20;
    void* volatile block = std::malloc(probe);
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const auto from = (start + probe + 64 + largePage - 1) & ~(largePage - 1);
    const auto to = reinterpret_cast<std::uintptr_t>(sbrk(0)) & ~(largePage - 1);
    std::free(block);
    if (to <= from) return;
    // Kept for the life of the process (a volatile store, so that the
    // compiler cannot drop the allocation).
    [[maybe_unused]] static void* volatile filler = nullptr;
    filler = std::malloc(from - start > 64 ? from - start - 64 : 1);
    madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
}

}  // namespace quorb
