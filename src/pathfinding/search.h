// A* path search over a Nav's nodes, and the search primitives the
// territory flood shares.
//
// Nodes are the vertices, a node's connections (the Nav's first
// numDirections of them) its edges, an edge costs the straight-line distance
// of its ends; a node's one-way links (graph/node_links.h) are edges too,
// tried after its slots in list order, each at its own cost. The estimate
// towards the end node follows the Nav's heuristic. The search keeps its state in the nodes' search fields and
// holds the Nav's lock for its whole run.
//
// The search walks only current nodes of its own Nav: a start or end node
// that is not one (removed, or of another Nav) gives no path, and a link to
// such a node is not followed. Another Nav's nodes are guarded by that Nav's
// lock, which the search does not hold; a removed node is no part of the grid.
#pragma once

#include <atomic>
#include <cmath>

#include "engine/vector.h"
#include "graph/nav.h"

struct JobInfo_t;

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

/// Clears the search and territory fields of every node of the Nav and
/// empties its open and closed lists. Call with the Nav locked.
void ResetSearch(Nav* nav);
/// The plain open list of the territory flood: sets `open` and appends.
void AddToOpen(Nav* nav, Node* node);
/// Sets `closed` and removes the node's first entry from the plain list,
/// printing "Failed to remove Node!?\n" when it has none.
void CloseNode(Nav* nav, Node* node);
/// The plain list's entry with the lowest scoreF (earliest among equals), or null.
Node* LowestScoreNode(const Nav* nav);

/// The search from `start` to `end` (as captured when the job was queued):
/// locks the Nav, writes the record's `found` and `path` (start first, end
/// last; empty without a path), reading its `abort` and hull settings.
void ExecuteFindPath(Nav* nav, JobInfo_t* job, Node* start, Node* end);
