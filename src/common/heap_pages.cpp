#include "common/heap_pages.h"

#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/resource.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace quorb {

void preferLargePagesForTheHeap() {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
    // Under a limit on the address space or the data size the reserve
    // would take from what the job may use: the allocator is left as it is.
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit limit{};
        if (getrlimit(resource, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return;
    }
    constexpr int reserve = 256 << 20;
    constexpr int defaultTopPad = 128 << 10;
    constexpr std::uintptr_t largePage = std::uintptr_t{2} << 20;
    // Allocations up to 32 MiB come from the heap (where the C library's
    // own threshold settles after its first large frees), and the heap is
    // not trimmed below the reserve.
    if (mallopt(M_MMAP_THRESHOLD, 32 << 20) != 1 || mallopt(M_TRIM_THRESHOLD, 2 * reserve) != 1 ||
        mallopt(M_TOP_PAD, reserve) != 1)
        return;
    // An allocation beyond the free top of the heap grows it by the pad,
    // which then goes back to its default, so that later growth asks for no
    // more than it needs.  Once the block is freed, the top of the heap
    // runs from its place to the break; a block kept up to the first
    // large-page boundary past its end (where the allocator has already
    // written) makes every later allocation start on large pages.
    constexpr std::size_t probe = std::size_t{1} << 20;
    const auto heapTop = reinterpret_cast<std::uintptr_t>(sbrk(0));
    void* volatile block = std::malloc(probe);
    mallopt(M_TOP_PAD, defaultTopPad);
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const auto from = (start + probe + 64 + largePage - 1) & ~(largePage - 1);
    const auto to = reinterpret_cast<std::uintptr_t>(sbrk(0)) & ~(largePage - 1);
    std::free(block);
    // A heap that could not grow gives the block from elsewhere: nothing to
    // mark then.
    const bool fromTheHeapTop = start + largePage >= heapTop && start < to;
    if (!fromTheHeapTop || to <= from) return;
    // Kept for the life of the process (a volatile store, so that the
    // compiler cannot drop the allocation).
    [[maybe_unused]] static void* volatile filler = nullptr;
    filler = std::malloc(from - start > 64 ? from - start - 64 : 1);
    madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
}

}  // namespace quorb
