// Replaced global allocation operators: a failed allocation yields none
// instead of raising an error (the build's -fcheck-new then runs no
// constructor on it), and every caller that creates an object tests for none.
#include "KsqMem.h"

#include <cstdio>
#include <cstdlib>
#include <new>

// Two allocators do the work behind the operators: plain requests go to malloc, aligned ones to
// posix_memalign. Both kinds of block can be given to free, so a single release function serves
// the delete forms without knowing which kind it gets. A refusal from either allocator ends in one
// shared report; no new-handler is run and nothing is thrown.
bool __do_out_of_memory_print__ = true;

// The flag silences only the message; the null result is the same either way.
static void* reportFailure() {
    if (__do_out_of_memory_print__) std::fputs("!!! SYSTEM IS OUT OF MEMORY !!!\n", stdout);
    return nullptr;
}

void* __donew__(size_t size) {
    // malloc(0) may return null, which the next line would take for exhaustion, so 0 becomes 1.
    void* mem = std::malloc(size ? size : 1);
    return mem ? mem : reportFailure();
}

void* ksq_donew_aligned(size_t size, size_t alignment) {
    // posix_memalign needs a power of two that is a multiple of the pointer size: with 8-byte
    // pointers, 4 becomes 8 and 32 stays.
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    void* mem = nullptr;
    // Failure comes back as the return value, so that is tested rather than mem.
    if (posix_memalign(&mem, alignment, size ? size : 1) != 0) return reportFailure();
    return mem;
}

void __dodelete__(void* mem) {
    if (mem) std::free(mem);
}

// Every form C++17 declares, so that no allocation escapes the rule that a
// failed allocation yields none.
void* operator new(size_t size) {
    return __donew__(size);
}
void* operator new[](size_t size) {
    return __donew__(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return __donew__(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return __donew__(size);
}
void* operator new(size_t size, std::align_val_t al) {
    return ksq_donew_aligned(size, static_cast<size_t>(al));
}
void* operator new[](size_t size, std::align_val_t al) {
    return ksq_donew_aligned(size, static_cast<size_t>(al));
}
void* operator new(size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    return ksq_donew_aligned(size, static_cast<size_t>(al));
}
void* operator new[](size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    return ksq_donew_aligned(size, static_cast<size_t>(al));
}

void operator delete(void* mem) noexcept {
    __dodelete__(mem);
}
void operator delete[](void* mem) noexcept {
    __dodelete__(mem);
}
// The language calls this form when a constructor throws after the matching nothrow new.
void operator delete(void* mem, const std::nothrow_t&) noexcept {
    __dodelete__(mem);
}
void operator delete[](void* mem, const std::nothrow_t&) noexcept {
    __dodelete__(mem);
}
void operator delete(void* mem, size_t) noexcept {
    __dodelete__(mem);
}
void operator delete[](void* mem, size_t) noexcept {
    __dodelete__(mem);
}
void operator delete(void* mem, std::align_val_t) noexcept {
    __dodelete__(mem);
}
void operator delete[](void* mem, std::align_val_t) noexcept {
    __dodelete__(mem);
}
// Size and alignment go unused, since free needs only the pointer.
void operator delete(void* mem, size_t, std::align_val_t) noexcept {
    __dodelete__(mem);
}
void operator delete[](void* mem, size_t, std::align_val_t) noexcept {
    __dodelete__(mem);
}
void operator delete(void* mem, std::align_val_t, const std::nothrow_t&) noexcept {
    __dodelete__(mem);
}
void operator delete[](void* mem, std::align_val_t, const std::nothrow_t&) noexcept {
    __dodelete__(mem);
}
