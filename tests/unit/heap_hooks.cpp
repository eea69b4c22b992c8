// Every form of the global operator new and delete, replaced for the whole
// unit test program, so that all of them count, can be made to fail, and
// pair with each other (all take their blocks from malloc).
#include "../support/heap_hooks.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Atomic because pool threads allocate too. Constant initialization makes both counters valid even
// for allocations made while other globals are being constructed.
std::atomic<long> g_allocations{0};
// Above zero, the number of allocations up to and including the one that fails; zero or below
// means none will.
std::atomic<long> g_failCountdown{0};

// Counts the attempt before deciding, so failed allocations are included. With a countdown of 3,
// two calls pass and the third sees 1 and fails, leaving 0. If two threads both get past the first
// test at 1, only one takes the 1; the other leaves -1, which is also disarmed.
bool Fails() {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return g_failCountdown.load(std::memory_order_relaxed) > 0 && g_failCountdown.fetch_sub(1) == 1;
}

// An alignment of 0 means the default. malloc may return null for zero bytes, which would look
// like a failure, so it is asked for one. aligned_alloc gets a multiple of the alignment: 40 bytes
// at 64 become 64.
void* Allocate(std::size_t size, std::size_t alignment) {
    if (Fails()) return nullptr;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size ? size : 1);
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
    if (void* block = Allocate(size, alignment)) return block;
    throw std::bad_alloc();
}

}  // namespace

// A running total that frees never lower, so callers compare two readings.
long HeapAllocationCount() { return g_allocations.load(); }
// Replaces any countdown still pending; 0 cancels it.
void FailHeapAllocation(long n) { g_failCountdown.store(n); }

void* operator new(std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return AllocateOrThrow(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return AllocateOrThrow(size, static_cast<std::size_t>(a)); }
// The nothrow forms call Allocate directly, since an exception leaving a noexcept function would
// end the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return Allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return Allocate(size, static_cast<std::size_t>(a));
}
// free takes blocks from both malloc and aligned_alloc, so the size and alignment passed to the
// other forms can be ignored.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
