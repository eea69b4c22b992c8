// A* path search over a Nav's nodes, and the distance the territory flood
// shares.
//
// Nodes are the vertices, a node's connections (the Nav's first
// numDirections of them) its edges, an edge costs the straight-line distance
// of its ends; a node's one-way links (graph/node_links.h) are edges too,
// tried after its slots in list order, each at its own cost. The estimate
// towards the end node follows the Nav's heuristic. The search keeps its
// state in a state of its own (search_state.h) and only reads the grid,
// holding the Nav's lock shared for its whole run.
//
// The search walks only current nodes of its own Nav: a start or end node
// that is not one (removed, or of another Nav) gives no path, and a link to
// such a node is not followed. Another Nav's nodes are guarded by that Nav's
// lock, which the search does not hold; a removed node is no part of the grid.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>

#include "engine/growable_array.h"
#include "engine/status.h"
#include "engine/vector.h"
#include "graph/nav.h"

class SearchState;

/// Straight-line distance of two nodes [wu]: differences in single
/// precision, squares summed in double, rounded to single before the root.
/// Inline: the search and the flood take it for every neighbour they weigh.
inline float NodeDistance(const Node* a, const Node* b) {
    const float dy = a->pos.y - b->pos.y;
    const float dx = a->pos.x - b->pos.x;
    const float dz = a->pos.z - b->pos.z;
    const double sum = static_cast<double>(dy) * dy + static_cast<double>(dx) * dx + static_cast<double>(dz) * dz;
    return std::sqrt(static_cast<float>(sum));
}
/// The estimate from `node` to `end` under the Nav's heuristic, read now:
/// Manhattan (0), Euclidean (1), otherwise 0.
float EstimateCost(const Nav* nav, const Node* node, const Node* end);
/// Whether the box [mins, maxs] sweeps from a's position to b's without
/// touching anything under the Nav's mask.
bool HullPasses(const Nav* nav, const Node* a, const Node* b, const Vector& mins, const Vector& maxs);
/// Whether `node` is one a search may enter or start from: one of this Nav's
/// current nodes.
bool Searchable(const Nav* nav, const Node* node);

/// One search as its caller sets it up: the ends, the box (when `hull`), the
/// estimate and an abort flag. `FindPath` fills one from its job record; a
/// route fills its own.
struct SearchRequest {
    Node* start = nullptr;
    Node* end = nullptr;
    bool hull = false;
    Vector hullMins;
    Vector hullMaxs;
    /// The heuristic number to use; with `liveHeuristic` the Nav's, read anew
    /// at every estimate (as `FindPath` does).
    bool liveHeuristic = true;
    int32_t heuristic = HEURISTIC_MANHATTAN;
    const std::atomic<bool>* abort = nullptr;
    /// When set: receives the node taken off the open list that lies closest
    /// to the end in a straight line (the first of equals), the start at
    /// least. What a partial result is made of.
    Node** closest = nullptr;
};

/// Runs `request` on the Nav, which the caller holds locked (shared will
/// do), in `state` (begun anew): Status::kOk when the end was reached (its
/// chain of parents leads back to the start), kNoPath when it cannot be
/// (every node reached has one), kAborted when the abort flag stopped it.
/// Start and end must be current nodes of the Nav.
Status RunSearchRequest(Nav* nav, const SearchRequest& request, SearchState& state);
/// The chain of parents ending at `last`, start first.
void CollectPath(const SearchState& state, Node* last, GrowableArray<Node*>* path);

/// A path search as FindPath and FindPathHull ask for it: the ends as they
/// were when it was asked for, the box (when `hull`), an abort flag, and the
/// order number it drew then (its scores stay on the grid unless a
/// later-asked run's replace them; 0 draws one when it runs).
struct PathQuery {
    Node* start = nullptr;
    Node* end = nullptr;
    bool hull = false;
    Vector hullMins{};
    Vector hullMaxs{};
    const std::atomic<bool>* abort = nullptr;
    uint64_t scoreOrder = 0;
};

/// What a path search found. `found` is true exactly when `status` is kOk;
/// `path` runs from the start node to the end node, and is empty otherwise.
/// kNoPath also stands for ends that cannot be searched (unset, equal, not
/// current nodes of the Nav); kOutOfMemory for a search that could not get
/// the memory it needed (the grid's scores are then left as they were).
struct PathResult {
    Status status = Status::kNoPath;
    bool found = false;
    GrowableArray<Node*> path;
};

/// The search of `query`: holds the Nav's lock shared, fills `result` (made
/// anew: whatever it held is dropped), and hands its scores to the Nav under
/// the query's `scoreOrder`. Never throws.
void ExecuteFindPath(Nav* nav, const PathQuery& query, PathResult* result);
