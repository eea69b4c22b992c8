#include "graph/node_pool.h"

#include <new>
#include <type_traits>

#include "graph/nav.h"

namespace {

// Blocks grow from small (a Nav of a few nodes should not hold megabytes) to
// about 1.5 MB, where the heap hands out whole pages anyway.
constexpr std::size_t kFirstBlockRecords = 64;
constexpr std::size_t kLargestBlockRecords = 8192;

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
            void* memory = ::operator new(kHeaderBytes + records * sizeof(Node), std::align_val_t(alignof(Node)));
            auto* block = static_cast<Block*>(memory);
            block->next = blocks_;
            block->records = records;
            blocks_ = block;
            next_ = reinterpret_cast<Node*>(static_cast<char*>(memory) + kHeaderBytes);
            end_ = next_ + records;
            capacity_ += records;
            nextBlockRecords_ = records * 2 < kLargestBlockRecords ? records * 2 : kLargestBlockRecords;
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
