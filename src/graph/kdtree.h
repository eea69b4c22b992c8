// Three-dimensional k-d tree over node positions, one per Nav.
//
// The tree is never rebalanced: each insertion hangs the new item where a walk
// down from the root ends, so the shape (and with it the order in which
// queries meet items, which decides ties and the order of range hits) follows
// the insertion order alone. A grid discovered depth first therefore makes
// long chains; every walk here is iterative so that a chain of millions of
// items cannot exhaust the stack. Insertions need not walk those chains from
// the top: they start from where the walk of the last one turns off, or below
// a nearby item whose cell (the region whose walks reach it) holds the point,
// and land exactly where the walk from the root would.
//
// Items live in one contiguous array and refer to their children by index.
// Points are kept as the float32 values given to KdInsert; widening them to
// double on use gives exactly the double coordinates the queries work in.
// Payloads are opaque (the Nav stores Node pointers) and never freed here.
//
// Queries answer as the walks of the tree would, but mostly without them:
// the nearest query looks the least distance up in a hash of the items by
// vertical column, and the range query, like the nearest query among ties or
// where the hash cannot tell, walks a copy of the tree laid out along its
// heavy paths with subtree boxes, passing over whole stretches of a chain
// that hold nothing within reach.
// Both are built by the first query that needs them, not by insertion; the
// layout is dropped by every edit and built again once the queries since
// have walked the tree itself over a quarter as many items as it holds.
// The query that builds either frees what only insertion reads (the cells
// and the kept walk), so that a grid being queried does not hold both; the
// next edit makes the cells again, in one pass over the items.
//
// No lock for the caller: queries may run concurrently with each other, never
// with an edit. The first queries after an edit build those structures under
// a mutex of the tree's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include "engine/status.h"

struct KdTree;
struct KdResult;

/// A new empty tree of dimension 3, or null when memory runs out. Free with KdFree.
KdTree* KdCreate();
/// KdClear, then releases the tree itself. Null is ignored.
void KdFree(KdTree* tree);
/// Drops every item and the bounding box; storage is kept for reuse.
void KdClear(KdTree* tree);
/// Room for `count` items in all, so that inserting up to that many cannot
/// run out of memory: Status::kOk, kOutOfMemory, or kTooLarge beyond what
/// the tree can index (the tree is unchanged but for its storage).
Status KdReserve(KdTree* tree, std::size_t count);
/// Inserts a point with its payload. Status::kOk, or kOutOfMemory /
/// kTooLarge as KdReserve (the tree is then unchanged). The same point may
/// be inserted many times.
Status KdInsert(KdTree* tree, float x, float y, float z, void* payload);
/// Offers candidate items for KdInsertNear: called with i = 0, 1, ... until it
/// returns false; sets *item to an item index (insertion number since the last
/// clear), or to -1 for none at this i.
using KdCandidates = bool (*)(void* context, int i, int32_t* item);
/// KdInsert that may start its walk below a candidate item near the point
/// instead of at the root: the tree comes out exactly as KdInsert makes it
/// whatever the candidates are (any not on the point's walk is ignored), and
/// a candidate that turns out to be the point's parent ends the asking.
Status KdInsertNear(KdTree* tree, float x, float y, float z, void* payload, KdCandidates candidates, void* context);
/// True when the i-th insertion since the last clear was of this payload at
/// exactly this point (bitwise). False for i >= KdSize.
bool KdItemIs(const KdTree* tree, std::size_t i, const void* payload, float x, float y, float z);
/// Keeps only the first `keep` insertions since the last clear: afterwards the
/// tree (shape, box and all answers) is exactly what those insertions alone
/// make. Rebuilding in the same order can then skip the unchanged prefix.
void KdTruncate(KdTree* tree, std::size_t keep);
/// Number of items in the tree.
std::size_t KdSize(const KdTree* tree);

/// The one item nearest to `point` (squared Euclidean distance in double).
/// Among equally near items the root wins, else the one met first (near side,
/// then the item, then far side). Null when the tree is empty or memory runs out.
KdResult* KdNearest(KdTree* tree, const double point[3]);
/// Every item whose squared distance to `point` is at most range * range.
/// NOTE: `range` is the radius, not its square. The other side of a split is
/// entered only when |d| < range strictly, so items exactly on the boundary
/// behind a split plane may be missed (radius 0 finds only items on the search
/// path). Hits come in the reverse of the order they were found, unsorted.
/// Null only when memory runs out.
KdResult* KdNearestRange(KdTree* tree, const double point[3], double range);

/// Number of hits in a result.
std::size_t KdResultSize(const KdResult* result);
/// True when the cursor is past the last hit.
bool KdResultEnd(const KdResult* result);
/// Payload of the hit under the cursor (null at the end).
void* KdResultPayload(const KdResult* result);
/// Moves the cursor to the next hit; false once past the last.
bool KdResultNext(KdResult* result);
/// Releases a result. Null is ignored.
void KdFreeResult(KdResult* result);

/// Bytes the tree holds (for memory accounting): items, cells, the kept walk
/// and, once queries have built them, the column grid and the walk layout.
std::size_t KdStorageBytes(const KdTree* tree);
/// KdStorageBytes part by part: the capacity each structure holds, in bytes.
struct KdMemoryUse {
    std::size_t items = 0;   // points, links and payloads
    std::size_t cells = 0;   // the bounds that let insertions start below the root
    std::size_t walk = 0;    // the walk of the last insertion
    std::size_t grid = 0;    // the column grid of the nearest query
    std::size_t layout = 0;  // the walk layout of the range and nearest walks
    std::size_t header = 0;  // the tree record itself
    std::size_t Total() const { return items + cells + walk + grid + layout + header; }
};
KdMemoryUse KdMemory(const KdTree* tree);
/// Depth of the deepest item (root = 1; 0 for an empty tree).
std::size_t KdDepth(const KdTree* tree);
