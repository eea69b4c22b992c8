#include "graph/node_pool.h"

#include <cstdint>
#include <new>
#include <type_traits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "graph/nav.h"

namespace {

// Blocks double from small (a Nav of a few nodes should not hold megabytes)
// up to 8 MiB. Blocks of 2 MiB and more are offered to the kernel for large
// pages: a grid of a million nodes then lies mostly on large pages instead of
// tens of thousands of small ones, which the kernel supplies three to four
// times faster when the grid is built or loaded, and the walks of path search
// and flood, which jump about the grid, find their translations cached
// instead of walking the page tables on every other record. The blocks are
// not aligned to the large page: an aligned allocation of that size costs
// the heap a second large page of address space per block (it maps the block
// with room to align it in), which doubled what a grid's records held; the
// large pages that lie wholly inside a block (three of an 8 MiB block's four)
// are backed all the same.
constexpr std::size_t kFirstBlockRecords = 64;
constexpr std::size_t kLargePageBytes = std::size_t(2) << 20;
constexpr std::size_t kLargestBlockBytes = std::size_t(8) << 20;

// Asks the kernel to back the large pages wholly inside `bytes` at `memory`
// (not yet touched) with large pages. Only a hint: where the system does not
// take it, the block is made of small pages as before.
void AdviseLargePages(void* memory, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const auto begin = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t first = (begin + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kLargePageBytes - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)memory;
    (void)bytes;
#endif
}

}  // namespace

// Records are freed by freeing their block, without running destructors.
static_assert(std::is_trivially_destructible_v<Node>, "node records are freed with their blocks");
static_assert(sizeof(Node) >= sizeof(Node*), "a free record holds the link to the next one");

struct NodePool::Block {
    Block* next;
    std::size_t records;
};

namespace {

// The block's header takes one record alignment, so the records behind it
// keep theirs.
constexpr std::size_t kHeaderBytes = alignof(Node) >= 2 * sizeof(void*) ? alignof(Node) : 2 * sizeof(void*);
constexpr std::size_t kLargestBlockRecords = (kLargestBlockBytes - kHeaderBytes) / sizeof(Node);

}  // namespace

Node* NodePool::Make() {
    static_assert(sizeof(Block) <= kHeaderBytes && kHeaderBytes % alignof(Node) == 0, "records behind the header stay aligned");
    void* place;
    if (free_) {
        place = free_;
        free_ = *reinterpret_cast<Node**>(free_);
    } else {
        if (next_ == end_) {
            const std::size_t records = nextBlockRecords_ ? nextBlockRecords_ : kFirstBlockRecords;
            const std::size_t bytes = kHeaderBytes + records * sizeof(Node);
            void* memory = ::operator new(bytes, std::align_val_t(alignof(Node)));
            if (bytes >= kLargePageBytes) AdviseLargePages(memory, bytes);
            auto* block = static_cast<Block*>(memory);
            block->next = blocks_;
            block->records = records;
            blocks_ = block;
            next_ = reinterpret_cast<Node*>(static_cast<char*>(memory) + kHeaderBytes);
            end_ = next_ + records;
            capacity_ += records;
            nextBlockRecords_ = records * 2 >= kLargestBlockRecords ? kLargestBlockRecords : records * 2;
        }
        place = next_++;
    }
    return new (place) Node();
}

void NodePool::Give(Node* node) {
    if (!node) return;
    *reinterpret_cast<Node**>(static_cast<void*>(node)) = free_;
    free_ = node;
}

void NodePool::Adopt(NodePool& other) {
    if (&other == this || !other.blocks_) return;
    // The adopted blocks go behind ours; the order of the list only matters
    // to Release.
    Block* last = other.blocks_;
    while (last->next) last = last->next;
    last->next = blocks_;
    blocks_ = other.blocks_;
    capacity_ += other.capacity_;
    // Whichever block has unused records left keeps being filled; the other
    // one's unused records become free ones.
    Node* spareBegin = other.next_;
    Node* spareEnd = other.end_;
    if (next_ == end_) {
        next_ = other.next_;
        end_ = other.end_;
        spareBegin = spareEnd = nullptr;
        nextBlockRecords_ = other.nextBlockRecords_ > nextBlockRecords_ ? other.nextBlockRecords_ : nextBlockRecords_;
    }
    for (Node* spare = spareBegin; spare != spareEnd; ++spare) Give(spare);
    while (Node* node = other.free_) {
        other.free_ = *reinterpret_cast<Node**>(static_cast<void*>(node));
        Give(node);
    }
    other.blocks_ = nullptr;
    other.next_ = other.end_ = nullptr;
    other.capacity_ = 0;
    other.nextBlockRecords_ = 0;
}

void NodePool::Release() {
    while (Block* block = blocks_) {
        blocks_ = block->next;
        ::operator delete(block, std::align_val_t(alignof(Node)));
    }
    next_ = end_ = free_ = nullptr;
    capacity_ = 0;
    nextBlockRecords_ = 0;
}
