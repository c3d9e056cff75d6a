#pragma once
// The process heap on large pages, where the system offers them.

namespace quorb {

// A page fault costs a few microseconds, more on a virtual machine, and a
// job touches a fresh 4 KiB page for every 512 numbers it stores: two
// thousand faults for an 86-atom single point, fifty thousand for 600
// atoms.  Reserves 256 MiB of address space at the top of the heap
// (memory is taken only as it is touched), keeps it, and marks it for
// transparent huge pages; allocations up to 32 MiB come from the heap.
// Under a limit on the address space or the data size, without the C
// library's allocator, or without the system's huge pages it does nothing.
void preferLargePagesForTheHeap();

}  // namespace quorb
