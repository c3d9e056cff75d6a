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
    constexpr int heapStep = 32 << 20;
    constexpr std::uintptr_t largePage = std::uintptr_t{2} << 20;
    if (mallopt(M_MMAP_THRESHOLD, heapStep) != 1 || mallopt(M_TRIM_THRESHOLD, 2 * heapStep) != 1 ||
        mallopt(M_TOP_PAD, heapStep) != 1)
        return;
    // An allocation beyond the free top of the heap grows it by the pad;
    // the top of the heap then runs from that block to the break.
    void* volatile block = std::malloc(1 << 20);
    const auto from = (reinterpret_cast<std::uintptr_t>(block) + largePage - 1) & ~(largePage - 1);
    const auto to = reinterpret_cast<std::uintptr_t>(sbrk(0)) & ~(largePage - 1);
    std::free(block);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
}

}  // namespace quorb
