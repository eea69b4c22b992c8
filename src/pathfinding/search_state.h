// The state of one path search: its scores, parents, open list and closed
// marks, by node id, kept apart from the node records so that the graph is
// only read while searches run (several at once on one grid; see
// graph/nav_lock.h) and a record holds only what the grid is.
//
// A state is sized to the grid when its search begins and reused: a stamp
// per node tells what this search wrote from what an earlier one did, so
// beginning a search costs nothing per node. When the search ends the state
// is handed to the Nav as the scores scripts read (graph/scores.h), and the
// state it replaces is set aside for the next search of that grid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "graph/scores.h"

struct Nav;
struct Node;

/// One entry of the open list: the node's id, with the top bit set once the
/// entry has been taken off, and the node's previous entry.
struct OpenEntry {
    uint32_t node;
    int32_t previous;
};
/// What an item of the open list's heap stands for: the node and its id. Its
/// key, (scoreF, entry) packed so that integer order is the pick order, is
/// kept in an array of its own beside it, so that the keys a sift compares
/// (an item's four children) share a cache line.
struct OpenHeapItem {
    Node* node;
    uint32_t id;
};

class SearchState final : public RunScores {
public:
    /// What the search reads of every neighbour it looks at: whether this
    /// search has reached it, its flags and its cost so far. Eight bytes, so
    /// that the neighbours of a node share few cache lines.
    struct Hot {
        uint32_t tag;  ///< the search's stamp << 2 | kOpen | kClosed
        float scoreG;
    };
    /// What only a filed node has: meaningful once the node is open (filing
    /// writes it), never read before.
    struct Cold {
        float scoreF;
        /// Quick mode: its place in the heap, -1 when not there. Exact mode:
        /// its first open-list entry of this search.
        int32_t heap;
        Node* cameFrom;  ///< the node it was reached from, null for none
    };
    static constexpr uint32_t kOpen = 1;
    static constexpr uint32_t kClosed = 2;

    /// Sizes the state to `count` nodes, none reached.
    void Begin(std::size_t count);
    std::size_t Count() const { return count_; }
    /// The node's hot part, brought up to this search first (not reached:
    /// cost 0, neither open nor closed).
    Hot& Touch(std::size_t id) {
        Hot& hot = hot_[id];
        if ((hot.tag >> 2) != stamp_) hot = Hot{stamp_ << 2, 0.0f};
        return hot;
    }
    Cold& ColdOf(std::size_t id) { return cold_[id]; }
    const Cold& ColdOf(std::size_t id) const { return cold_[id]; }
    /// The hot part as it stands, or null for a node this search has not
    /// reached.
    const Hot* Peek(std::size_t id) const { return (hot_[id].tag >> 2) == stamp_ ? &hot_[id] : nullptr; }
    /// Where the node's hot part lies, to fetch it ahead of time.
    const void* Address(std::size_t id) const { return &hot_[id]; }
    /// Where its cold part lies, to fetch it ahead of a filing.
    const void* ColdAddress(std::size_t id) const { return &cold_[id]; }
    /// Sets the stamp the last Begin gave, so that tests reach its wrap.
    void SetStampForTests(uint32_t stamp) { stamp_ = stamp; }
    static constexpr uint32_t kLastStamp = 0x3FFFFFFFu;

    bool Read(std::size_t id, float* scoreF, float* scoreG) const override;
    void Erase(std::size_t id) override;
    void Compact(const std::vector<bool>& keep) override;

    /// The array of the Nav being searched (set by the search when it begins).
    Node* const* nodes = nullptr;
    // The open list (pathfinding/open_set.h).
    std::vector<OpenEntry> openEntries;
    std::vector<uint64_t> openHeapKeys;
    std::vector<OpenHeapItem> openHeap;  ///< item k has key openHeapKeys[k]
    /// Exact mode: each node's latest entry, by id (its first is in its cold part).
    std::vector<int32_t> lastEntry;
    std::size_t openHead = 0;     ///< no entry before this one is still in the list
    uint32_t openEntryCount = 0;  ///< entries made since the list was last emptied, in either mode
    bool openExact = true;        ///< see OpenSetClear

private:
    std::unique_ptr<Hot[]> hot_;
    std::unique_ptr<Cold[]> cold_;
    std::size_t count_ = 0;
    std::size_t capacity_ = 0;
    uint32_t stamp_ = 0;
};

/// A state for a search of `nav`: one set aside by an earlier search of it,
/// or a new one. Call with the Nav's lock held.
std::unique_ptr<SearchState> TakeSearchState(Nav* nav);
/// Hands a finished search's state to the Nav as its scores (PublishScores,
/// with the order the search drew) and sets aside what comes back.
void PublishSearchState(Nav* nav, uint64_t order, std::unique_ptr<SearchState> state);
/// Sets a state aside without publishing it.
void ReturnSearchState(Nav* nav, std::unique_ptr<RunScores> state);
