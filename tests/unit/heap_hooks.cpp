#include "../support/heap_hooks.h"

#include <cstdlib>
#include <new>

namespace {

std::atomic<long> g_allocations{0};
std::atomic<long> g_failCountdown{0};

}  // namespace

long HeapAllocationCount() { return g_allocations.load(); }
void FailHeapAllocation(long n) { g_failCountdown.store(n); }

namespace {

void Count() {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (g_failCountdown.load(std::memory_order_relaxed) > 0 && g_failCountdown.fetch_sub(1) == 1) throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
    Count();
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t align) {
    Count();
    const auto alignment = static_cast<std::size_t>(align);
    if (void* block = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
