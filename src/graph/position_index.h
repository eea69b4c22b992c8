// The index behind GetNode: which node of a Nav stands at a position.
//
// GetNode's answer is defined by a scan: the lowest-id node whose position
// differs from the query by strictly less than t = float(gridSize * 0.45) on
// each axis, the differences taken in single precision. Placing n nodes with
// that scan costs n^2, so the Nav keeps this index in sync with its `nodes`
// and answers from a few hash buckets instead, with exactly the same result.
//
// Model. The ground plane is cut into square columns of width w = 2t (world
// units); height is left to the exact test, since grids are mostly flat and a
// column rarely holds more than a floor or two. Column numbers are
// floor(coordinate / w), computed in double and clamped, so every step is
// monotone: a node that really lies within t of the query has a column number
// between those of (query - t) and (query + t) on each axis, even when
// rounding makes the bounds inexact. That range is two columns per axis (three
// at most). Columns are hashed into a power-of-two bucket table; a bucket
// chains the ids of its nodes (several columns may share a bucket: the exact
// test sorts them out). A lookup walks the buckets of the column range,
// applies the scan's own single-precision test to every candidate and keeps
// the lowest id. A single-precision difference below t implies a real difference below
// t (rounding is monotone and t is a float), so no node the scan would accept
// lies outside the column range.
//
// Ids are indexes into the Nav's `nodes`, so the index follows every change of
// it: appending, emptying, moving a node, removing one (which renumbers the
// later ones) and a new grid size (which changes t and w: rebuilt).
//
// Positions with NaN or infinite coordinates are filed under a fixed bucket and
// never match (the scan's test fails for them too). With t <= 0 (grid size 0
// or below) no node ever matches and no column is computed.
//
// Not locked: like the node array it follows, it is changed by whoever edits
// the Nav, on one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/growable_array.h"
#include "engine/vector.h"

struct Node;

class NodePositionIndex {
public:
    /// An index over `nodes` (the Nav's array, which must outlive it), empty,
    /// for the given grid size [wu]. Call Rebuild if `nodes` is not empty.
    NodePositionIndex(const GrowableArray<Node*>* nodes, int32_t gridSize);
    NodePositionIndex(const NodePositionIndex&) = delete;
    NodePositionIndex& operator=(const NodePositionIndex&) = delete;

    /// The tolerance t of GetNode for a grid size: float(gridSize * 0.45).
    static float ToleranceFor(int32_t gridSize);

    /// The lowest-id node of `nodes` within the tolerance of `position` on
    /// every axis, or null. Same answer as the literal scan.
    Node* Find(const Vector& position) const;
    /// Find as a hint: the same answer, or null once `maxVisits` entries of
    /// the buckets were looked at without settling it (a crowded column).
    Node* FindWithin(const Vector& position, std::size_t maxVisits) const;

    /// Room for `count` ids in all, so that appending up to that many cannot
    /// be refused (a Relink on the way included). Throws std::bad_alloc,
    /// the index unchanged.
    void Reserve(std::size_t count);
    /// Enters nodes[id], which must be the entry just appended (id == Count()).
    void Append(int32_t id);
    /// nodes[id] is about to move to `position`; files it under its new column.
    /// Call before writing the position: the bucket it is filed under is
    /// that of the position it holds until then.
    void Move(int32_t id, const Vector& position);
    /// Removes id and renumbers the later ids down by one, as the node array
    /// does when that entry is removed. Call before the array shifts (the
    /// node's position names its bucket).
    void Erase(int32_t id);
    /// Forgets every node (the node array was emptied).
    void Clear();
    /// Refiles every node of `nodes` for `gridSize`.
    void Rebuild(int32_t gridSize);

    /// Number of ids held; equals the node count while in sync.
    std::size_t Count() const { return next_.Count(); }
    int32_t GridSize() const { return gridSize_; }
    /// Bytes the index holds, spare capacity of its arrays included.
    std::size_t StorageBytes() const;
    /// Self-check for tests: every id of `nodes` filed exactly once, under the
    /// bucket of its current position. O(n).
    bool Validate() const;

private:
    int32_t BucketOf(const Vector& position) const;
    int32_t BucketOfCell(int64_t cx, int64_t cy) const;
    int64_t CellOf(double coordinate) const;
    void Link(int32_t id, int32_t bucket);
    bool UnlinkFrom(int32_t id, int32_t bucket);
    void Unlink(int32_t id);
    void Relink();

    const GrowableArray<Node*>* nodes_;
    int32_t gridSize_ = 0;
    float tolerance_ = 0.0f;    // t [wu]; <= 0: nothing matches
    double cellWidth_ = 0.0;    // w = 2t [wu]
    // A node's bucket is not kept: it is that of the node's position.
    GrowableArray<int32_t> next_;   // per id: next id in its bucket, -1 at the end
    GrowableArray<int32_t> heads_;  // per bucket: first id, -1 when empty
};
