// Private half of the k-d tree (kdtree.h is the public one), included only
// by its sources: kdtree.cpp (the tree, insertion, truncation and the walks
// that define every answer), kdtree_grid.cpp (the column grid that finds the
// least distance for the nearest query) and kdtree_layout.cpp (the tree laid
// out again with subtree boxes, for fast range and nearest walks).
#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "graph/kdtree.h"

namespace qmkd::detail {

constexpr int32_t kNone = -1;
constexpr int kDimension = 3;
// Slots of the table of last items by exact point (KdTree::spots).
constexpr std::size_t kSpotSlots = 64;

// 20 bytes: the point and the two child links, with the split axis in the
// links' top bits. Payloads are an array of their own (KdTree::payloads),
// read only to report an answer, so the walks read three items to a line
// where they read two.
struct KdItem {
    static constexpr uint32_t kIndexBits = 0x7FFFFFFFu;  // all set: no child

    float point[3];    // as inserted; exact when widened to double
    uint32_t link[2];  // lower and upper child index (low 31 bits); axis bit 0 and bit 1 on top

    int32_t Child(bool upper) const {
        const uint32_t index = link[upper] & kIndexBits;
        return index == kIndexBits ? kNone : static_cast<int32_t>(index);
    }
    int32_t Lower() const { return Child(false); }
    int32_t Upper() const { return Child(true); }
    int Axis() const { return static_cast<int>(link[0] >> 31 | (link[1] >> 31) << 1); }  // 0 x, 1 y, 2 z
    void SetChild(bool upper, int32_t child) {
        link[upper] = (link[upper] & ~kIndexBits) | (child == kNone ? kIndexBits : static_cast<uint32_t>(child));
    }
    /// A leaf at `p` splitting on `axis`.
    void Make(const float p[3], int axis) {
        for (int a = 0; a < kDimension; ++a) point[a] = p[a];
        link[0] = kIndexBits | static_cast<uint32_t>(axis & 1) << 31;
        link[1] = kIndexBits | static_cast<uint32_t>(axis >> 1 & 1) << 31;
    }
};
static_assert(sizeof(KdItem) == 20, "an item is a point and two links");

// The next capacity of storage that grows one entry at a time: doubling while
// small, then an eighth more each time, which leaves at most an eighth of it
// unused instead of up to a half. Realloc moves large blocks without copying
// while they are pages mapped on their own; once the allocator keeps blocks
// that large in its heap, each step may copy, and the steps then copy about
// nine times the final size in all (doubling: twice), a few percent of the
// time of placing the nodes.
inline std::size_t GrownCapacity(std::size_t capacity) {
    constexpr std::size_t kDoublingUpTo = 4096;
    return capacity < kDoublingUpTo ? capacity * 2 : capacity + capacity / 8;
}

// Storage that grows with realloc and reports failure instead of throwing, so
// that an insertion or query that runs out of memory leaves everything as it was.
template <typename T>
struct ScratchArray {
    T* data = nullptr;
    std::size_t capacity = 0;

    ScratchArray() = default;
    ScratchArray(const ScratchArray&) = delete;
    ScratchArray& operator=(const ScratchArray&) = delete;
    ~ScratchArray() { std::free(data); }
    void Release() {
        std::free(data);
        data = nullptr;
        capacity = 0;
    }

    /// Room for `wanted` entries, grown as GrownCapacity grows it (or to
    /// exactly `wanted` for storage filled once to a known size).
    bool Reserve(std::size_t wanted, bool exact = false) {
        if (wanted <= capacity) return true;
        std::size_t grown = capacity ? capacity : 64;
        while (grown < wanted) grown = GrownCapacity(grown);
        if (exact) grown = wanted;
        void* block = std::realloc(data, grown * sizeof(T));
        if (!block) return false;
        data = static_cast<T*>(block);
        capacity = grown;
        return true;
    }
};

// The walk of the last insertion, from the root down to the item it made.
// Consecutive insertions are mostly of neighbouring points (a grid grows node
// by node), whose walks share all but their last few levels: where the new
// point's walk leaves the kept one is found from the splits of its top
// levels, or among a few cells near its bottom, without chasing child links
// down a chain as deep as the tree. Entry k is the item at depth k + 1,
// whose axis is therefore k % 3.
struct KdWalk {
    ScratchArray<int32_t> item;
    ScratchArray<float> split;     // the item's coordinate on its axis
    ScratchArray<uint8_t> upper;   // the walk went on to the upper child
    std::size_t length = 0;        // 0: nothing kept, walk from the root

    bool Reserve(std::size_t wanted) { return item.Reserve(wanted) && split.Reserve(wanted) && upper.Reserve(wanted); }
    void Release() {
        item.Release();
        split.Release();
        upper.Release();
    }
};

// The cell of an item: the points whose walk from the root reaches it, as the
// tightest bound the splits above it set on each axis. An insertion may start
// below any item whose cell holds the new point and lands exactly where a
// walk from the root would. Bounds keep the walk's comparisons: a point c is
// inside when !(lo > c) and hi > c on every axis. An axis without a bound
// has -inf or +inf there, which decides nothing for a finite point, so only
// finite points are ever found inside (a cell that turns a point with an
// infinite or NaN coordinate away only makes its insertion walk further).
// (No point goes to the lower side of a NaN split, so no cell has one as
// its upper bound.)
struct KdCell {
    float lo[3];
    float hi[3];
    uint32_t depth;  // root = 1
};
static_assert(sizeof(KdCell) == 28, "a cell is six bounds and a depth");

// The items hashed by vertical column (x and y), to find the least distance
// from a point without walking the tree's chains: a nearest query takes the
// single item at that distance; ties go to a walk that alone knows the order
// they are met in, and what the grid cannot settle (items or points beyond its
// reach, crowded columns) to the nearest walk. Built by the first nearest query
// (a generation run that asks none does not pay for it), then kept up to date
// by every insertion and rebuilt with a column width fitted to the points each
// time the item count doubles.
struct KdGrid {
    struct Slot {
        int32_t column[2];  // column coordinates
        int32_t head;       // first item in the column; kNone for a free slot
    };
    double size = 0.0;  // column width; 0 until built
    double inverse = 0.0;
    std::size_t built = 0;  // items at the last build
    bool exact = false;     // every item is in a column, none of them crowded
    std::atomic<bool> active{false};  // built since the last clear
    ScratchArray<Slot> slots;
    std::size_t slotMask = 0;  // slots - 1 (a power of two)
    std::size_t used = 0;      // columns with items
    ScratchArray<int32_t> next;  // per item: the next item in its column
};


// The tree laid out again for the range walk and the walks of the nearest
// query (among ties, or where the grid cannot tell), with the same items,
// links and splits (so every walk meets items in the same order), and three
// additions that let a walk skip what cannot change its answer:
// - each record holds the bounding box of its subtree's points, so a child
//   whose box lies beyond the query's reach is not entered;
// - records follow heavy paths: from each item the path goes on to the child
//   with the larger subtree, and the items of one path lie one after another,
//   so walking down a long one-sided chain reads memory in order;
// - blocks of 16, 256 and 4096 records along a path carry boxes of the
//   records' own points and of the subtrees hanging off them, and the
//   extreme splits of the path through them: when every box is out of reach
//   and the walk would go on down the path at every record, the whole block
//   is passed over at once. The long chains of a depth-first grid are mostly
//   such blocks, far from any one query. A path starts at a multiple of the
//   largest span not longer than itself, so that a walk entering at its head
//   meets the largest blocks first; the gaps between paths hold records that
//   no link leads to.
// Built by the first query that can use it (a generation run that asks none
// does not pay for it) and dropped by every edit rather than kept up to date,
// so insertion costs what it did. After an edit the queries walk the tree
// itself until those walks have visited a quarter as many items as the tree
// holds, then rebuild it: scripts that add a node between queries pay for a
// rebuild only once per many queries.
struct KdLayout {
    static constexpr int kFanOutBits = 4;
    static constexpr int kFanOut = 1 << kFanOutBits;  // records, then blocks, per block
    static constexpr int kLevels = 3;                 // blocks of 16, 256 and 4096 records
    // Boxes are kept in 16-bit codes per axis: code c stands for
    // origin + c * step, with origin and step fitted to the tree's box, and a
    // box is widened to the codes round it (one more on each side, against
    // any rounding of the decoding), so it holds every point of the subtree:
    // a walk never passes over a subtree it has to enter, and enters only a
    // few more than it would with exact boxes.
    // An axis along which the tree's box is not finite decodes every box to
    // the whole line. 36 bytes. The payload is kept here (as two words, so
    // that records pack on 4 bytes) so that reporting hits reads no other
    // array: a range query of 250 hits took a third longer reading them from
    // the items' payloads. The position of the light child shares a word with
    // the axis and flags, which limits a layout to 2^28 records (larger
    // trees are walked as they are).
    using Code = uint16_t;
    static constexpr int kLastCode = 65535;
    struct Record {
        float point[3];
        Code lo[3];  // the subtree's box; empty (lo above hi) when it holds no point
        Code hi[3];
        uint32_t link;  // light child position (28 bits), axis (2), heavy child is upper (1), has one (1)
        uint32_t payload[2];  // the item's payload (its bytes); null in a gap

        void* Payload() const {
            void* p;
            std::memcpy(&p, payload, sizeof p);
            return p;
        }
        void SetPayload(void* p) { std::memcpy(payload, &p, sizeof p); }

        static constexpr uint32_t kNoLight = (1u << 28) - 1;
        int32_t Light() const {
            const uint32_t light = link & kNoLight;
            return light == kNoLight ? kNone : static_cast<int32_t>(light);
        }
        int Axis() const { return static_cast<int>(link >> 28 & 3u); }
        bool HeavyUpper() const { return (link >> 30 & 1u) != 0; }
        bool HasHeavy() const { return (link >> 31) != 0; }
    };
    static_assert(sizeof(void*) <= sizeof(Record::payload), "a payload fits two words");
    static_assert(sizeof(Record) == 36, "a record is nine words");
    static constexpr std::size_t kMaxRecords = Record::kNoLight;
    static constexpr std::size_t kMaxSpan = std::size_t{1} << (kFanOutBits * kLevels);
    // The subtrees hanging off a path are mostly thin: rows off the items
    // that split on y, columns off those that split on x. One box round all
    // of them would cover the whole rectangle between, so a block keeps one
    // box per split axis of the items they hang off, and one for the
    // path's own points.
    static constexpr int kBoxes = 4;
    struct Block {
        Code lo[kBoxes][3];
        Code hi[kBoxes][3];
        float upperMax[3];  // per axis, the greatest split the path leaves upwards; -inf for none
        float lowerMin[3];  // the least split it leaves downwards; +inf for none
        uint32_t valid;     // every record of the block goes on down the path
    };
    // Decoding: a low code c is lowOrigin + c * step, a high one
    // highOrigin + c * step (the two origins differ only along an axis
    // decoded to the whole line: -inf and +inf with step 0).
    double lowOrigin[3] = {};
    double highOrigin[3] = {};
    double step[3] = {};
    ScratchArray<Record> records;  // gaps included
    ScratchArray<Block> blocks[kLevels];
    std::size_t blockCount[kLevels] = {};
    std::atomic<bool> ready{false};
    // Items visited by walks of the tree since the layout was dropped; starts
    // high so that the first query of a fresh tree builds at once.
    std::atomic<std::size_t> walked{SIZE_MAX / 2};
};

}  // namespace qmkd::detail

struct KdTree {
    int32_t dimension = qmkd::detail::kDimension;
    qmkd::detail::KdItem* items = nullptr;  // items[0] is the root
    void** payloads = nullptr;              // payloads[i] is the payload of items[i]
    qmkd::detail::KdCell* cells = nullptr;  // cells[i] is the cell of items[i]
    std::size_t count = 0;
    std::size_t capacity = 0;  // of items and payloads alike
    std::size_t cellCapacity = 0;
    std::size_t depth = 0;  // deepest item, root = 1
    bool hasBox = false;
    double boxMin[3] = {};
    double boxMax[3] = {};
    qmkd::detail::KdWalk walk;
    // The last item inserted at a point, by a hash of the point's bits (a
    // slot holds one point at a time; -1 for none): a start for insertions at
    // a few spots taken in turn.
    int32_t spots[qmkd::detail::kSpotSlots] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                               -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                               -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                               -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    qmkd::detail::KdGrid grid;
    qmkd::detail::KdLayout layout;
    std::mutex gridBuild;  // queries may run side by side; one builds the grid or the layout
};

// The hits of a query. The description of the queries builds a linked list
// with each hit put at its front; the same sequence is kept here as an array
// of payloads in reporting order, in the block right after the header, so a
// result is one allocation.
struct KdResult {
    KdTree* tree;
    std::size_t size;
    std::size_t cursor;
    void** hits;
};

namespace qmkd::detail {

inline double SquaredDistance(const double q[3], const float p[3]) {
    const double dx = q[0] - static_cast<double>(p[0]);
    const double dy = q[1] - static_cast<double>(p[1]);
    const double dz = q[2] - static_cast<double>(p[2]);
    return dx * dx + dy * dy + dz * dz;
}

// Squared distance from the query to the (cut) box; 0 inside.
inline double BoxDistance(const double q[3], const double minimum[3], const double maximum[3]) {
    double sum = 0;
    for (int a = 0; a < kDimension; ++a) {
        if (minimum[a] > q[a]) {
            const double d = minimum[a] - q[a];
            sum += d * d;
        } else if (maximum[a] < q[a]) {
            const double d = maximum[a] - q[a];
            sum += d * d;
        }
    }
    return sum;
}

/// A result for `size` hits, in one allocation; null when memory runs out.
KdResult* NewResult(KdTree* tree, std::size_t size);
/// Frees the cells and the kept walk, which only insertions read: called
/// by the query that builds the column grid or the walk layout (under the
/// tree's mutex; no query reads either), so that a grid being queried does
/// not also hold what building it needed. The next edit makes the cells
/// again (CellsReady), in one pass.
void DropInsertionAids(KdTree* tree);
/// Makes the cells again if a query dropped them; false when memory runs out.
bool CellsReady(KdTree* tree);

// The column grid (kdtree_grid.cpp).
/// Fits the grid to the items and hashes them all again.
void GridBuild(KdTree* tree);
/// Keeps a built grid in step with the item just inserted at `index`.
void GridInserted(KdTree* tree, int32_t index);
/// What the grid tells of the nearest item.
enum class GridAnswer {
    kUnknown,  // the walk must find it
    kSettled,  // *best is the answer: one item at the least distance, or the root among them
    kTied,     // several items share the least distance *least, the root not among them
};
GridAnswer NearestByGrid(const KdTree* tree, const double q[3], int32_t* best, double* least);

// The walk layout (kdtree_layout.cpp).
/// Drops the layout; called by every edit.
void LayoutDrop(KdTree* tree);
/// Bytes the layout holds.
std::size_t LayoutBytes(const KdLayout& layout);
/// The layout, built first when the walks since the last edit have cost
/// enough; null when the queries are to walk the tree itself.
const KdLayout* LayoutFor(KdTree* tree);
/// Adds the items a walk of the tree itself visited to the rebuild account.
void CountWalked(KdTree* tree, std::size_t visited);
/// KdNearestRange on the layout: the same hits in the same order.
KdResult* RangeByLayout(KdTree* tree, const KdLayout& layout, const double q[3], double range);
/// The nearest item among several at the least distance `least`, as the
/// walk picks it; false when memory runs out (nothing is then set).
bool FirstAtDistance(const KdTree* tree, const KdLayout& layout, const double q[3], double least, void** payload);
/// The nearest item as the walk finds it, for points the grid cannot settle;
/// false when memory runs out (nothing is then set).
bool NearestByLayout(const KdTree* tree, const KdLayout& layout, const double q[3], void** payload);

}  // namespace qmkd::detail
