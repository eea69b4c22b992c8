#include "pathfinding/open_set.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>

#include "graph/nav.h"

namespace {

constexpr uint32_t kTakenOff = 0x80000000u;

// Float order as unsigned order; -0 and +0 as one value, like the comparison.
uint32_t OrderBits(float value) {
    const uint32_t bits = std::bit_cast<uint32_t>(value + 0.0f);
    return (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
}

uint64_t KeyOf(float scoreF, uint32_t entry) { return (static_cast<uint64_t>(OrderBits(scoreF)) << 32) | entry; }

uint32_t EntryOf(uint64_t key) { return static_cast<uint32_t>(key); }

Node* NodeOf(const Nav* nav, const OpenEntry& entry) { return nav->nodes[entry.node & ~kTakenOff]; }

void HeapPush(Nav* nav, uint64_t key) {
    nav->openHeap.AddToTail(key);
    std::push_heap(nav->openHeap.begin(), nav->openHeap.end(), std::greater<>());
}

void HeapPop(Nav* nav) {
    std::pop_heap(nav->openHeap.begin(), nav->openHeap.end(), std::greater<>());
    nav->openHeap.Remove(nav->openHeap.Count() - 1);
}

// An item filed under a node's first entry stands for the node while it is
// open and the item still carries its score; later entries are filed only
// once the node is closed, and then always stand.
bool Stands(const Nav* nav, uint64_t key) {
    const uint32_t entry = EntryOf(key);
    const Node* node = NodeOf(nav, nav->openEntries[entry]);
    if (static_cast<int32_t>(entry) != node->firstEntry) return true;
    return !node->closed && static_cast<uint32_t>(key >> 32) == OrderBits(node->scoreF);
}

}  // namespace

void OpenSetClear(Nav* nav) {
    nav->openEntries.RemoveAll();
    nav->openHeap.RemoveAll();
    nav->openHead = 0;
}

void OpenSetAdd(Nav* nav, Node* node) {
    const auto entry = static_cast<uint32_t>(nav->openEntries.Count());
    nav->openEntries.AddToTail(OpenEntry{static_cast<uint32_t>(node->id), node->lastEntry});
    if (node->firstEntry < 0) node->firstEntry = static_cast<int32_t>(entry);
    node->lastEntry = static_cast<int32_t>(entry);
    node->open = true;
    if (!std::isnan(node->scoreF)) HeapPush(nav, KeyOf(node->scoreF, static_cast<uint32_t>(node->firstEntry)));
}

OpenPick OpenSetPeek(Nav* nav) {
    OpenPick pick;
    const std::size_t count = nav->openEntries.Count();
    while (nav->openHead < count && (nav->openEntries[nav->openHead].node & kTakenOff)) ++nav->openHead;
    if (nav->openHead == count) return pick;
    Node* first = NodeOf(nav, nav->openEntries[nav->openHead]);
    if (std::isnan(first->scoreF)) {
        pick.node = first;
        pick.entry = static_cast<uint32_t>(nav->openHead);
        return pick;
    }
    // The first remaining entry has a score, so an item standing for it (or
    // for a better entry) is in the heap.
    while (!nav->openHeap.IsEmpty() && !Stands(nav, nav->openHeap[0])) HeapPop(nav);
    if (nav->openHeap.IsEmpty()) {  // not reached while the entries and the heap agree
        pick.node = first;
        pick.entry = static_cast<uint32_t>(nav->openHead);
        return pick;
    }
    pick.entry = EntryOf(nav->openHeap[0]);
    pick.node = NodeOf(nav, nav->openEntries[pick.entry]);
    pick.fromHeap = true;
    return pick;
}

void OpenSetTake(Nav* nav, const OpenPick& pick) {
    if (pick.fromHeap) HeapPop(nav);
    nav->openEntries[pick.entry].node |= kTakenOff;
    Node* node = pick.node;
    if (node->closed) return;
    node->closed = true;
    // Its score is final now: its later entries are filed under it.
    if (std::isnan(node->scoreF)) return;
    for (int32_t entry = node->lastEntry; entry != node->firstEntry; entry = nav->openEntries[entry].previous)
        HeapPush(nav, KeyOf(node->scoreF, static_cast<uint32_t>(entry)));
}
