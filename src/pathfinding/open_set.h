// The path search's open list, kept so that every pick is what a scan of the
// plain list would pick, without the scan.
//
// The plain list holds one entry per AddToOpen, in the order they were made,
// and a pick is the earliest entry whose node has the lowest scoreF (a later
// entry wins only with a strictly lower score). All entries of one node carry
// that node's current scoreF, so the pick is the node with the lowest score,
// ties going to the node whose earliest remaining entry came first. This
// keeps the entries in order (taken-off ones marked, not shifted out) and a
// heap keyed by (scoreF, entry number):
// - a node not yet closed is in the heap under its first entry. A better
//   route pushes it again under its new score; the item left behind no
//   longer matches the node's score and is dropped when it comes up.
// - its later entries count only once it is closed (its score no longer
//   changes then): closing it pushes them, so that each is picked again in
//   its turn, as the plain list would.
// - a NaN score compares false with everything, so the plain scan picks the
//   list's first entry when its score is NaN and never picks any other NaN
//   entry. NaN entries stay out of the heap; a pick looks at the list's first
//   remaining entry before the heap.
//
// Without NaN scores the later entries of a closed node change nothing: the
// node's score is final, so expanding it again finds every neighbour already
// reached at no greater cost (or closed, or failing the same hull test), and
// their picks leave the order of the others alone. So the list runs in one of
// two modes: `exact` keeps every entry as described; the quick mode files no
// later entries and has no NaN rule, and refuses a NaN score (OpenSetAdd
// returns false) so that the search can start again in exact mode. Its picks
// need only the number of each node's first entry, so it keeps no list of
// entries, only their count.
#pragma once

#include <cstdint>

#include "pathfinding/search_state.h"

struct Node;

/// Empties the open list (capacity kept) and sets its mode.
void OpenSetClear(SearchState& state, bool exact);
/// Appends an entry for `node` and sets its `open` flag. Set the node's
/// scoreF first: the entry is filed under it. False (in quick mode only) when
/// the score is NaN: the list no longer follows the plain one.
bool OpenSetAdd(SearchState& state, Node* node);

/// The pick of the plain list's scan, or null when the list is empty.
struct OpenPick {
    Node* node = nullptr;
    uint32_t entry = 0;
    bool fromHeap = false;
};
OpenPick OpenSetPeek(SearchState& state);
/// Takes the picked entry off the list and closes its node.
void OpenSetTake(SearchState& state, const OpenPick& pick);
/// The node the heap would give next as things stand, or null: a hint for
/// fetching its record ahead of time, not a pick.
Node* OpenSetLikelyNext(const SearchState& state);
