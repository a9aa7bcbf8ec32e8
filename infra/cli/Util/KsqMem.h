// The program's own allocation functions: every object allocation goes
// through __donew__ and __dodelete__, which replace the global new and delete
// so that a failed allocation yields none and is reported on standard output.
// They count nothing: the diagnostic settings record's memory statistics are
// kept only for the log buffer.
#ifndef KSQ_MEM_H
#define KSQ_MEM_H

#include <cstddef>

// While true (always, in this program) a failed allocation prints
// "!!! SYSTEM IS OUT OF MEMORY !!!" on standard output.
extern bool __do_out_of_memory_print__;

// size bytes from the general heap, or none (after the message) when the heap
// refuses. A request for 0 bytes gets a unique block of its own, as new needs.
[[nodiscard]] void* __donew__(size_t size);
// Like __donew__, for a block aligned to alignment bytes (a power of two).
[[nodiscard]] void* ksq_donew_aligned(size_t size, size_t alignment);
// Releases a block of either kind; none is ignored.
void __dodelete__(void* mem);

#endif
