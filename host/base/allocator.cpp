// The engine allocator: malloc with a small header that remembers the block
// size, so live blocks and bytes can be counted exactly.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base_host.h"

namespace {

// The header keeps the caller's block 16-byte aligned, as malloc's is.
struct alignas(16) BlockHeader {
    std::size_t size;
};

std::atomic<int64_t> g_liveBlocks{0};
std::atomic<int64_t> g_liveBytes{0};
std::atomic<int64_t> g_totalAllocations{0};

class CountingAllocator final : public IMemAlloc {
public:
    // Asks malloc for the header plus the block: with a 16-byte header, Alloc(100) takes 116 bytes
    // and returns the address 16 bytes in. A size of 0 still yields a non-null pointer.
    void* Alloc(std::size_t size) override {
        auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
        if (!header) return nullptr;
        header->size = size;
        g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
        g_liveBytes.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed);
        g_totalAllocations.fetch_add(1, std::memory_order_relaxed);
        return header + 1;
    }
    void* Realloc(void* block, std::size_t size) override {
        if (!block) return Alloc(size);
        // Steps back over the header, so only pointers from this allocator may be passed here or
        // to Free.
        BlockHeader* old = static_cast<BlockHeader*>(block) - 1;
        // Read before realloc, which may move the block and free the old header.
        const std::size_t oldSize = old->size;
        auto* header = static_cast<BlockHeader*>(std::realloc(old, sizeof(BlockHeader) + size));
        // On failure the old block stays valid, with its size and the counters unchanged.
        if (!header) return nullptr;
        header->size = size;
        // The signed difference lets a shrink count down: 100 to 40 bytes adds -60. The live block
        // count stays the same.
        g_liveBytes.fetch_add(static_cast<int64_t>(size) - static_cast<int64_t>(oldSize),
                              std::memory_order_relaxed);
        g_totalAllocations.fetch_add(1, std::memory_order_relaxed);
        return header + 1;
    }
    void Free(void* block) override {
        if (!block) return;
        BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
        g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
        g_liveBytes.fetch_sub(static_cast<int64_t>(header->size), std::memory_order_relaxed);
        std::free(header);
    }
};

CountingAllocator g_allocator;

}  // namespace

IMemAlloc* g_pMemAlloc = &g_allocator;

AllocatorStats GetAllocatorStats() {
    // Three separate loads, so allocations running meanwhile can leave the figures out of step.
    return {g_liveBlocks.load(), g_liveBytes.load(), g_totalAllocations.load()};
}
