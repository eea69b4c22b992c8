// The state of one path search: its scores, parents, open list and closed
// marks, by node id, kept apart from the node records so that the graph is
// only read while searches run (several at once on one grid; see
// graph/nav_lock.h) and a record holds only what the grid is.
//
// A state is sized to the grid when its search begins and reused: a stamp
// per cell tells the cells of this search from those of an earlier one, so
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
/// One item of the open list's heap: (scoreF, entry) packed so that integer
/// order is the pick order, and the id of the node it stands for (an id, not
/// the record: moving an item in the heap then touches only the state).
struct OpenHeapItem {
    uint64_t key;
    Node* node;
    uint32_t id;
};

class SearchState final : public RunScores {
public:
    /// What the search knows of one node; counts only while `stamp` is the
    /// state's (Cell()).
    struct Cell {
        float scoreF;
        float scoreG;
        int32_t cameFrom;  ///< id of the node it was reached from, -1 for none
        /// Quick mode: its place in the heap, -1 when not there. Exact mode:
        /// its first open-list entry of this search, -1 for none.
        int32_t heap;
        uint32_t stamp;
        bool open;
        bool closed;
    };

    /// Sizes the state to `count` nodes, none reached.
    void Begin(std::size_t count);
    std::size_t Count() const { return count_; }
    /// The node's cell, brought up to this search first.
    Cell& At(std::size_t id) {
        Cell& cell = cells_[id];
        if (cell.stamp != stamp_) cell = Cell{0.0f, 0.0f, -1, -1, stamp_, false, false};
        return cell;
    }
    /// The cell as it stands: a cell this search has not reached reads as
    /// fresh without being written.
    const Cell* Peek(std::size_t id) const { return cells_[id].stamp == stamp_ ? &cells_[id] : nullptr; }
    /// Where the cell lies, to fetch it ahead of time.
    const void* Address(std::size_t id) const { return &cells_[id]; }
    /// Sets the stamp the last Begin gave, so that tests reach its wrap.
    void SetStampForTests(uint32_t stamp) { stamp_ = stamp; }

    bool Read(std::size_t id, float* scoreF, float* scoreG) const override;
    void Erase(std::size_t id) override;
    void Compact(const std::vector<bool>& keep) override;

    /// The array of the Nav being searched (set by the search when it begins).
    Node* const* nodes = nullptr;
    // The open list (pathfinding/open_set.h).
    std::vector<OpenEntry> openEntries;
    std::vector<OpenHeapItem> openHeap;
    /// Exact mode: each node's latest entry, by id (its first is in the cell).
    std::vector<int32_t> lastEntry;
    std::size_t openHead = 0;     ///< no entry before this one is still in the list
    uint32_t openEntryCount = 0;  ///< entries made since the list was last emptied, in either mode
    bool openExact = true;        ///< see OpenSetClear

private:
    std::unique_ptr<Cell[]> cells_;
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
