#include "pathfinding/open_set.h"

#include <bit>
#include <cmath>

#include "graph/nav.h"

namespace {

constexpr uint32_t kTakenOff = 0x80000000u;
/// Children per heap item: a shallower heap than a binary one, whose four
/// children share a cache line.
constexpr std::size_t kArity = 4;

// Float order as unsigned order; -0 and +0 as one value, like the comparison.
uint32_t OrderBits(float value) {
    const uint32_t bits = std::bit_cast<uint32_t>(value + 0.0f);
    return (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
}

uint64_t KeyOf(float scoreF, uint32_t entry) { return (static_cast<uint64_t>(OrderBits(scoreF)) << 32) | entry; }

uint32_t EntryOf(uint64_t key) { return static_cast<uint32_t>(key); }

// The heap. In quick mode every node in it is there once, at the place its
// heapIndex names, so a better route moves it; in exact mode a better route
// files it again and the item left behind is dropped when it comes up
// (its nodes carry no place then).
class Heap {
public:
    explicit Heap(Nav* nav) : items_(nav->openHeap), indexed_(!nav->openExact) {}

    bool Empty() const { return items_.IsEmpty(); }
    const OpenHeapItem& Top() const { return items_[0]; }

    void Push(const OpenHeapItem& item) {
        items_.AddToTail(item);
        SiftUp(items_.Count() - 1, item);
    }
    // The node's item gets a new key (lower or higher).
    void Update(std::size_t at, uint64_t key) {
        OpenHeapItem item = items_[at];
        const bool lower = key < item.key;
        item.key = key;
        if (lower)
            SiftUp(at, item);
        else
            SiftDown(at, item);
    }
    void Pop() {
        if (indexed_) items_[0].node->heapIndex = -1;
        const OpenHeapItem last = items_[items_.Count() - 1];
        items_.Remove(items_.Count() - 1);
        if (!items_.IsEmpty()) SiftDown(0, last);
    }

private:
    void Place(std::size_t at, const OpenHeapItem& item) {
        items_[at] = item;
        if (indexed_) item.node->heapIndex = static_cast<int32_t>(at);
    }
    void SiftUp(std::size_t at, const OpenHeapItem& item) {
        while (at > 0) {
            const std::size_t parent = (at - 1) / kArity;
            if (items_[parent].key <= item.key) break;
            Place(at, items_[parent]);
            at = parent;
        }
        Place(at, item);
    }
    void SiftDown(std::size_t at, const OpenHeapItem& item) {
        const std::size_t count = items_.Count();
        for (;;) {
            const std::size_t first = at * kArity + 1;
            if (first >= count) break;
            std::size_t best = first;
            const std::size_t last = first + kArity < count ? first + kArity : count;
            for (std::size_t child = first + 1; child < last; ++child)
                if (items_[child].key < items_[best].key) best = child;
            if (item.key <= items_[best].key) break;
            Place(at, items_[best]);
            at = best;
        }
        Place(at, item);
    }

    GrowableArray<OpenHeapItem>& items_;
    bool indexed_;
};

Node* NodeOf(const Nav* nav, const OpenEntry& entry) { return nav->nodes[entry.node & ~kTakenOff]; }

// Exact mode: an item filed under a node's first entry stands for the node
// while it is open and the item still carries its score; later entries are
// filed only once the node is closed, and then always stand.
bool Stands(const OpenHeapItem& item) {
    const Node* node = item.node;
    if (static_cast<int32_t>(EntryOf(item.key)) != node->firstEntry) return true;
    return !node->closed && static_cast<uint32_t>(item.key >> 32) == OrderBits(node->scoreF);
}

OpenPick PickFromHeap(Nav* nav) {
    OpenPick pick;
    Heap heap(nav);
    if (nav->openExact)
        while (!heap.Empty() && !Stands(heap.Top())) heap.Pop();
    if (heap.Empty()) return pick;
    pick.node = heap.Top().node;
    pick.entry = EntryOf(heap.Top().key);
    pick.fromHeap = true;
    return pick;
}

}  // namespace

void OpenSetClear(Nav* nav, bool exact) {
    nav->openEntries.RemoveAll();
    nav->openHeap.RemoveAll();
    nav->openHead = 0;
    nav->openEntryCount = 0;
    nav->openExact = exact;
}

bool OpenSetAdd(Nav* nav, Node* node) {
    const uint32_t entry = nav->openEntryCount++;
    node->open = true;
    if (!nav->openExact) {
        // Only the number of a node's first entry is ever asked for, and its
        // heap item carries it: no list, and nothing read from the record
        // beyond the fields the search has just written.
        if (std::isnan(node->scoreF)) return false;
        Heap heap(nav);
        if (node->heapIndex >= 0) {
            const auto at = static_cast<std::size_t>(node->heapIndex);
            heap.Update(at, KeyOf(node->scoreF, EntryOf(nav->openHeap[at].key)));
        } else {
            heap.Push({KeyOf(node->scoreF, entry), node});
        }
        return true;
    }
    nav->openEntries.AddToTail(OpenEntry{static_cast<uint32_t>(node->id), node->lastEntry});
    if (node->firstEntry < 0) node->firstEntry = static_cast<int32_t>(entry);
    node->lastEntry = static_cast<int32_t>(entry);
    if (!std::isnan(node->scoreF)) Heap(nav).Push({KeyOf(node->scoreF, static_cast<uint32_t>(node->firstEntry)), node});
    return true;
}

OpenPick OpenSetPeek(Nav* nav) {
    if (!nav->openExact) return PickFromHeap(nav);
    OpenPick pick;
    const std::size_t count = nav->openEntries.Count();
    while (nav->openHead < count && (nav->openEntries[nav->openHead].node & kTakenOff)) ++nav->openHead;
    if (nav->openHead == count) return pick;
    Node* first = NodeOf(nav, nav->openEntries[nav->openHead]);
    if (!std::isnan(first->scoreF)) {
        // The first remaining entry has a score, so an item standing for it
        // (or for a better entry) is in the heap.
        pick = PickFromHeap(nav);
        if (pick.node) return pick;
    }
    pick.node = first;
    pick.entry = static_cast<uint32_t>(nav->openHead);
    pick.fromHeap = false;
    return pick;
}

void OpenSetTake(Nav* nav, const OpenPick& pick) {
    if (pick.fromHeap) Heap(nav).Pop();
    Node* node = pick.node;
    if (!nav->openExact) {
        node->closed = true;
        return;
    }
    nav->openEntries[pick.entry].node |= kTakenOff;
    if (node->closed) return;
    node->closed = true;
    // Its score is final now: its later entries are filed under it.
    if (std::isnan(node->scoreF)) return;
    Heap heap(nav);
    for (int32_t entry = node->lastEntry; entry != node->firstEntry; entry = nav->openEntries[entry].previous)
        heap.Push({KeyOf(node->scoreF, static_cast<uint32_t>(entry)), node});
}

Node* OpenSetLikelyNext(const Nav* nav) { return nav->openHeap.IsEmpty() ? nullptr : nav->openHeap[0].node; }
