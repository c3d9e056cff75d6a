#pragma once
// The process heap on large pages, where the system offers them.

namespace quorb {

// A page fault costs a few microseconds, more on a virtual machine, and a
// job touches a fresh 4 KiB page for every few hundred numbers it stores:
// a thousand faults for an 86-atom single point.  Grows the heap once by
// 32 MiB, keeps it (allocations up to 32 MiB stay in it, as the C library
// settles on after its first large frees anyway) and marks it for
// transparent huge pages.  Without the C library's allocator or the
// system's huge pages it does nothing.
void preferLargePagesForTheHeap();

}  // namespace quorb
