#pragma once
// The process heap on large pages, where the system offers them.

namespace quorb {

// A page fault costs a few microseconds, more on a virtual machine, and a
// job touches a fresh 4 KiB page for every 512 numbers it stores:
// a thousand faults for an 86-atom single point, forty thousand for 600
// atoms.  Reserves the heap in steps of 256 MiB of address space (memory
// is taken only as it is touched), keeps what it has (allocations up to
// 256 MiB stay in it), and marks the first step for transparent huge
// pages.  Without the C library's allocator or the system's huge pages it
// does nothing.
void preferLargePagesForTheHeap();

}  // namespace quorb
