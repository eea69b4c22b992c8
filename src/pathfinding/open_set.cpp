#include "pathfinding/open_set.h"

#include <bit>
#include <cmath>

#include "graph/nav.h"

namespace {

constexpr uint32_t kTakenOff = 0x80000000u;
/// Children per heap item: a shallower heap than a binary one, whose four
/// children share a cache line.
constexpr std::size_t kArity = 4;

using Hot = SearchState::Hot;
using Cold = SearchState::Cold;

// Float order as unsigned order; -0 and +0 as one value, like the comparison.
uint32_t OrderBits(float value) {
    const uint32_t bits = std::bit_cast<uint32_t>(value + 0.0f);
    return (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
}

uint64_t KeyOf(float scoreF, uint32_t entry) { return (static_cast<uint64_t>(OrderBits(scoreF)) << 32) | entry; }

uint32_t EntryOf(uint64_t key) { return static_cast<uint32_t>(key); }

std::size_t IdOf(const Node* node) { return static_cast<std::size_t>(node->id); }

// The heap. In quick mode every node in it is there once, at the place its
// cell names, so a better route moves it; in exact mode a better route
// files it again and the item left behind is dropped when it comes up
// (its cells carry no place then).
class Heap {
public:
    explicit Heap(SearchState& state)
        : state_(state), keys_(state.openHeapKeys), items_(state.openHeap), indexed_(!state.openExact) {}

    bool Empty() const { return items_.empty(); }
    uint64_t TopKey() const { return keys_[0]; }
    const OpenHeapItem& Top() const { return items_[0]; }

    void Push(uint64_t key, const OpenHeapItem& item) {
        keys_.push_back(key);
        items_.push_back(item);
        SiftUp(items_.size() - 1, key, item);
    }
    // The node's item gets a new key (lower or higher).
    void Update(std::size_t at, uint64_t key) {
        const OpenHeapItem item = items_[at];
        if (key < keys_[at])
            SiftUp(at, key, item);
        else
            SiftDown(at, key, item);
    }
    void Pop() {
        if (indexed_) state_.ColdOf(items_[0].id).heap = -1;
        const uint64_t lastKey = keys_.back();
        const OpenHeapItem last = items_.back();
        keys_.pop_back();
        items_.pop_back();
        if (!items_.empty()) SiftDown(0, lastKey, last);
    }

private:
    void Place(std::size_t at, uint64_t key, const OpenHeapItem& item) {
        keys_[at] = key;
        items_[at] = item;
        if (indexed_) state_.ColdOf(item.id).heap = static_cast<int32_t>(at);
    }
    void SiftUp(std::size_t at, uint64_t key, const OpenHeapItem& item) {
        while (at > 0) {
            const std::size_t parent = (at - 1) / kArity;
            if (keys_[parent] <= key) break;
            Place(at, keys_[parent], items_[parent]);
            at = parent;
        }
        Place(at, key, item);
    }
    void SiftDown(std::size_t at, uint64_t key, const OpenHeapItem& item) {
        const std::size_t count = keys_.size();
        for (;;) {
            const std::size_t first = at * kArity + 1;
            if (first >= count) break;
            std::size_t best = first;
            const std::size_t last = first + kArity < count ? first + kArity : count;
            for (std::size_t child = first + 1; child < last; ++child)
                if (keys_[child] < keys_[best]) best = child;
            if (key <= keys_[best]) break;
            Place(at, keys_[best], items_[best]);
            at = best;
        }
        Place(at, key, item);
    }

    SearchState& state_;
    std::vector<uint64_t>& keys_;
    std::vector<OpenHeapItem>& items_;
    bool indexed_;
};

// Exact mode: an item filed under a node's first entry stands for the node
// while it is open and the item still carries its score; later entries are
// filed only once the node is closed, and then always stand.
bool Stands(SearchState& state, uint64_t key, const OpenHeapItem& item) {
    const Cold& cold = state.ColdOf(item.id);
    if (static_cast<int32_t>(EntryOf(key)) != cold.heap) return true;
    return !(state.Touch(item.id).tag & SearchState::kClosed) &&
           static_cast<uint32_t>(key >> 32) == OrderBits(cold.scoreF);
}

OpenPick PickFromHeap(SearchState& state) {
    OpenPick pick;
    Heap heap(state);
    if (state.openExact)
        while (!heap.Empty() && !Stands(state, heap.TopKey(), heap.Top())) heap.Pop();
    if (heap.Empty()) return pick;
    pick.node = heap.Top().node;
    pick.entry = EntryOf(heap.TopKey());
    pick.fromHeap = true;
    return pick;
}

}  // namespace

void OpenSetClear(SearchState& state, bool exact) {
    state.openEntries.clear();
    state.openHeapKeys.clear();
    state.openHeap.clear();
    state.lastEntry.clear();
    state.openHead = 0;
    state.openEntryCount = 0;
    state.openExact = exact;
    if (exact) state.lastEntry.assign(state.Count(), -1);
}

bool OpenSetAdd(SearchState& state, Node* node) {
    const uint32_t entry = state.openEntryCount++;
    const std::size_t id = IdOf(node);
    Hot& hot = state.Touch(id);
    Cold& cold = state.ColdOf(id);
    if (!(hot.tag & SearchState::kOpen)) cold.heap = -1;
    hot.tag |= SearchState::kOpen;
    if (!state.openExact) {
        // Only the number of a node's first entry is ever asked for, and its
        // heap item carries it: no list, and nothing read beyond the state
        // the search has just written.
        if (std::isnan(cold.scoreF)) return false;
        Heap heap(state);
        if (cold.heap >= 0) {
            const auto at = static_cast<std::size_t>(cold.heap);
            heap.Update(at, KeyOf(cold.scoreF, EntryOf(state.openHeapKeys[at])));
        } else {
            heap.Push(KeyOf(cold.scoreF, entry), {node, static_cast<uint32_t>(id)});
        }
        return true;
    }
    int32_t& last = state.lastEntry[id];
    state.openEntries.push_back(OpenEntry{static_cast<uint32_t>(id), last});
    if (cold.heap < 0) cold.heap = static_cast<int32_t>(entry);
    last = static_cast<int32_t>(entry);
    if (!std::isnan(cold.scoreF))
        Heap(state).Push(KeyOf(cold.scoreF, static_cast<uint32_t>(cold.heap)), {node, static_cast<uint32_t>(id)});
    return true;
}

OpenPick OpenSetPeek(SearchState& state) {
    if (!state.openExact) return PickFromHeap(state);
    OpenPick pick;
    const std::size_t count = state.openEntries.size();
    while (state.openHead < count && (state.openEntries[state.openHead].node & kTakenOff)) ++state.openHead;
    if (state.openHead == count) return pick;
    Node* first = state.nodes[state.openEntries[state.openHead].node & ~kTakenOff];
    if (!std::isnan(state.ColdOf(IdOf(first)).scoreF)) {
        // The first remaining entry has a score, so an item standing for it
        // (or for a better entry) is in the heap.
        pick = PickFromHeap(state);
        if (pick.node) return pick;
    }
    pick.node = first;
    pick.entry = static_cast<uint32_t>(state.openHead);
    pick.fromHeap = false;
    return pick;
}

void OpenSetTake(SearchState& state, const OpenPick& pick) {
    if (pick.fromHeap) Heap(state).Pop();
    Node* node = pick.node;
    const std::size_t id = IdOf(node);
    Hot& hot = state.Touch(id);
    if (!state.openExact) {
        hot.tag |= SearchState::kClosed;
        return;
    }
    state.openEntries[pick.entry].node |= kTakenOff;
    if (hot.tag & SearchState::kClosed) return;
    hot.tag |= SearchState::kClosed;
    // Its score is final now: its later entries are filed under it.
    const Cold& cold = state.ColdOf(id);
    if (std::isnan(cold.scoreF)) return;
    const float scoreF = cold.scoreF;
    const int32_t firstEntry = cold.heap;
    Heap heap(state);
    for (int32_t entry = state.lastEntry[id]; entry != firstEntry; entry = state.openEntries[entry].previous)
        heap.Push(KeyOf(scoreF, static_cast<uint32_t>(entry)), {node, static_cast<uint32_t>(id)});
}

Node* OpenSetLikelyNext(const SearchState& state) {
    return state.openHeap.empty() ? nullptr : state.openHeap[0].node;
}
