#include "graph/kdtree.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

namespace {

constexpr int32_t kNone = -1;
constexpr int kDimension = 3;

struct KdItem {
    float point[3];   // as inserted; exact when widened to double
    int32_t axis;     // 0 x, 1 y, 2 z
    int32_t lower;    // child index or kNone
    int32_t upper;
    void* payload;
};
static_assert(sizeof(KdItem) == 32, "items are meant to pack two to a cache line half");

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

    bool Reserve(std::size_t wanted) {
        if (wanted <= capacity) return true;
        std::size_t grown = capacity ? capacity : 64;
        while (grown < wanted) grown *= 2;
        void* block = std::realloc(data, grown * sizeof(T));
        if (!block) return false;
        data = static_cast<T*>(block);
        capacity = grown;
        return true;
    }
};

// Per-thread scratch for the walks of the queries: sized once to the deepest
// tree seen, then reused, so a query allocates nothing but its result.
struct NearestFrame {
    int32_t item;
    int32_t phase;  // 0 new, 1 back from the near side, 2 back from the far side
    double saved;   // bound value to restore on leaving that side
};
thread_local ScratchArray<NearestFrame> t_nearestStack;
thread_local ScratchArray<int32_t> t_rangeStack;
thread_local ScratchArray<int32_t> t_rangeHits;

}  // namespace

// The walk of the last insertion, from the root down to the item it made.
// Consecutive insertions are mostly of neighbouring points (a grid grows node
// by node), whose walks share all but their last few levels; comparing the
// new point with the splits of the kept walk, in one pass over three plain
// arrays, finds where its own walk leaves it without chasing child links down
// a chain as deep as the tree. Entry k is the item at depth k + 1, whose axis
// is therefore k % 3.
struct KdWalk {
    ScratchArray<int32_t> item;
    ScratchArray<float> split;     // the item's coordinate on its axis
    ScratchArray<uint8_t> upper;   // the walk went on to the upper child
    std::size_t length = 0;        // 0: nothing kept, walk from the root

    bool Reserve(std::size_t wanted) { return item.Reserve(wanted) && split.Reserve(wanted) && upper.Reserve(wanted); }
};

// The cell of an item: the points whose walk from the root reaches it, as the
// tightest bound the splits above it set on each axis. An insertion may start
// below any item whose cell holds the new point and lands exactly where a
// walk from the root would. Bounds keep the walk's comparisons: a point c is
// inside when !(lo > c) on every axis, and hi > c on every axis with an upper
// bound. (No point goes to the lower side of a NaN split, so no cell has one
// as its upper bound.)
struct KdCell {
    float lo[3];
    float hi[3];
    uint32_t depth;  // root = 1
    uint32_t hasHi;  // bit per axis
};

// The items hashed by vertical column (x and y), to find the least distance
// from a point without walking the tree's chains: a nearest query takes the
// single item at that distance, and only ties (and points, items or columns
// beyond the grid's reach) are left to the walk, which alone knows the order
// they are met in. Built by the first nearest query (a generation run that
// asks none does not pay for it), then kept up to date by every insertion and
// rebuilt with a column width fitted to the points each time the item count
// doubles.
struct KdGrid {
    struct Slot {
        int32_t column[2];  // column coordinates
        int32_t head;       // first item in the column; kNone for a free slot
        int32_t count;      // items in the column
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


// The tree laid out again for the walks of the queries, with the same items,
// links and splits (so every walk meets items in the same order), and three
// additions that let a walk skip what cannot change its answer:
// - each record holds the bounding box of its subtree's points, so a child
//   whose box lies beyond the query's reach is not entered;
// - records follow heavy paths: from each item the path goes on to the child
//   with the larger subtree, and the items of one path lie one after another,
//   so walking down a long one-sided chain reads memory in order;
// - blocks of 8, 64, 512 and 4096 records along a path carry the box of the
//   items' own points and of the subtrees hanging off them, and the extreme
//   splits of the path through them: when that box is out of reach and the
//   walk would go on down the path at every item, the whole block is passed
//   over at once. The long chains of a depth-first grid are mostly such
//   blocks, far from any one query.
// Built by the first query that can use it (a generation run that asks none
// does not pay for it) and dropped by every edit. After an edit the queries
// walk the tree itself until those walks have cost about a quarter of a
// rebuild, then rebuild it: scripts that add a node between queries pay for
// one rebuild per many queries.
struct KdLayout {
    static constexpr int kFanOutBits = 4;
    static constexpr int kFanOut = 1 << kFanOutBits;  // records, then blocks, per block
    static constexpr int kLevels = 3;                 // blocks of 16, 256 and 4096 records
    // 48 bytes. The payload is kept here so that reporting hits reads no
    // other array; the position of the light child shares a word with the
    // axis and flags, which limits a layout to 2^28 records (larger trees
    // are walked as they are).
    struct Record {
        float point[3];
        float lo[3];  // the subtree's box; lo > hi when it holds no point
        float hi[3];
        uint32_t link;  // light child position (28 bits), axis (2), heavy child is upper (1), has one (1)
        void* payload;

        static constexpr uint32_t kNoLight = (1u << 28) - 1;
        int32_t Light() const {
            const uint32_t light = link & kNoLight;
            return light == kNoLight ? kNone : static_cast<int32_t>(light);
        }
        int Axis() const { return static_cast<int>(link >> 28 & 3u); }
        bool HeavyUpper() const { return (link >> 30 & 1u) != 0; }
        bool HasHeavy() const { return (link >> 31) != 0; }
        void SetLight(int32_t light) { link = (link & ~kNoLight) | static_cast<uint32_t>(light); }
    };
    static constexpr std::size_t kMaxRecords = Record::kNoLight;
    static constexpr std::size_t kMaxSpan = std::size_t{1} << (kFanOutBits * kLevels);
    // The subtrees hanging off a path are mostly thin: rows off the items
    // that split on y, columns off those that split on x. One box round all
    // of them would cover the whole rectangle between, so a block keeps one
    // box per split axis of the items they hang off, and one for the
    // path's own points.
    static constexpr int kBoxes = 4;
    struct Block {
        float lo[kBoxes][3];
        float hi[kBoxes][3];
        float upperMax[3];  // per axis, the greatest split the path leaves upwards; -inf for none
        float lowerMin[3];  // the least split it leaves downwards; +inf for none
        uint32_t valid;     // every record of the block goes on down the path
    };
    ScratchArray<Record> records;
    std::size_t used = 0;  // records, gaps included
    ScratchArray<Block> blocks[kLevels];
    std::size_t blockCount[kLevels] = {};
    std::atomic<bool> ready{false};
    // Items visited by walks of the tree since the layout was dropped; starts
    // high so that the first query of a fresh tree builds at once.
    std::atomic<std::size_t> walked{SIZE_MAX / 2};
};

struct KdTree {
    int32_t dimension = kDimension;
    KdItem* items = nullptr;  // items[0] is the root
    KdCell* cells = nullptr;  // cells[i] is the cell of items[i]
    std::size_t count = 0;
    std::size_t capacity = 0;
    std::size_t cellCapacity = 0;
    std::size_t depth = 0;  // deepest item, root = 1
    bool hasBox = false;
    double boxMin[3] = {};
    double boxMax[3] = {};
    KdWalk walk;
    KdGrid grid;
    KdLayout layout;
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

namespace {

// Called by every edit; edits never run beside queries.
void LayoutDrop(KdTree* tree) {
    KdLayout& layout = tree->layout;
    if (!layout.ready.load(std::memory_order_relaxed)) return;  // already counting walks
    layout.ready.store(false, std::memory_order_relaxed);
    layout.walked.store(0, std::memory_order_relaxed);
}

std::size_t LayoutBytes(const KdLayout& layout) {
    std::size_t bytes = layout.records.capacity * sizeof(KdLayout::Record);
    for (const auto& level : layout.blocks) bytes += level.capacity * sizeof(KdLayout::Block);
    return bytes;
}

KdResult* NewResult(KdTree* tree, std::size_t size) {
    void* block = std::malloc(sizeof(KdResult) + size * sizeof(void*));
    if (!block) return nullptr;
    void** hits = reinterpret_cast<void**>(static_cast<unsigned char*>(block) + sizeof(KdResult));
    return new (block) KdResult{tree, size, 0, hits};
}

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

}  // namespace

namespace {

/// Items one column may hold before the grid is given up: points stacked in
/// a few columns would make every query read them all.
constexpr int32_t kMaxColumnItems = 256;

// Column coordinates of a point; false when it lies beyond their reach (NaN,
// infinite, or too far out for an int32 coordinate with room to spare). Its z
// must be a number too, or its distances are no numbers.
inline bool ColumnOf(const KdGrid& grid, const double point[3], int32_t column[2]) {
    constexpr double kReach = 1 << 30;
    if (!std::isfinite(point[2])) return false;
    for (int a = 0; a < 2; ++a) {
        const double v = std::floor(point[a] * grid.inverse);
        if (!(std::fabs(v) < kReach)) return false;
        column[a] = static_cast<int32_t>(v);
    }
    return true;
}

inline std::size_t ColumnHash(const int32_t column[2]) {
    uint64_t h = static_cast<uint32_t>(column[0]) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<uint32_t>(column[1]) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<std::size_t>(h ^ (h >> 31));
}

// The slot of a column: its own, or the free one where it would go.
inline KdGrid::Slot* FindSlot(const KdGrid& grid, const int32_t column[2]) {
    for (std::size_t i = ColumnHash(column) & grid.slotMask;; i = (i + 1) & grid.slotMask) {
        KdGrid::Slot& slot = grid.slots.data[i];
        if (slot.head == kNone || (slot.column[0] == column[0] && slot.column[1] == column[1])) return &slot;
    }
}

// `count` free slots, with the columns in use moved over when `keepColumns`.
bool ResizeSlots(KdGrid& grid, std::size_t count, bool keepColumns) {
    ScratchArray<KdGrid::Slot> old;
    std::swap(old.data, grid.slots.data);
    std::swap(old.capacity, grid.slots.capacity);
    const std::size_t oldCount = old.data && keepColumns ? grid.slotMask + 1 : 0;
    if (!grid.slots.Reserve(count)) {
        grid.slotMask = 0;
        return false;
    }
    grid.slotMask = count - 1;
    for (std::size_t i = 0; i < count; ++i) grid.slots.data[i].head = kNone;
    for (std::size_t i = 0; i < oldCount; ++i)
        if (old.data[i].head != kNone) *FindSlot(grid, old.data[i].column) = old.data[i];
    return true;
}

void GridAdd(KdTree* tree, int32_t index) {
    KdGrid& grid = tree->grid;
    if (!grid.exact) return;
    double point[3];
    for (int a = 0; a < kDimension; ++a) point[a] = tree->items[index].point[a];
    int32_t column[2];
    // Kept at most half full. Without memory the grid is given up (queries
    // then walk the tree), never the insertion.
    if (!ColumnOf(grid, point, column) || !grid.next.Reserve(static_cast<std::size_t>(index) + 1) ||
        ((grid.used + 1) * 2 > grid.slotMask + 1 && !ResizeSlots(grid, (grid.slotMask + 1) * 2, true))) {
        grid.exact = false;
        return;
    }
    KdGrid::Slot* slot = FindSlot(grid, column);
    if (slot->head == kNone) {
        std::memcpy(slot->column, column, sizeof column);
        slot->count = 0;
        ++grid.used;
    }
    if (++slot->count > kMaxColumnItems) grid.exact = false;
    grid.next.data[index] = slot->head;
    slot->head = index;
}

// Fits the column width to the items (about two to a column on a grid that
// covers one floor) and hashes them all again.
void GridBuild(KdTree* tree) {
    KdGrid& grid = tree->grid;
    const std::size_t n = tree->count;
    grid.built = n;
    grid.used = 0;
    grid.exact = true;
    const double wide = std::max(tree->boxMax[0] - tree->boxMin[0], tree->boxMax[1] - tree->boxMin[1]);
    const double narrow = std::min(tree->boxMax[0] - tree->boxMin[0], tree->boxMax[1] - tree->boxMin[1]);
    double size = 1.0;
    if (narrow > 0) {
        size = 1.5 * std::sqrt(wide * narrow / static_cast<double>(n));
    } else if (wide > 0) {
        size = 2.0 * wide / static_cast<double>(n);
    }
    if (!(size > 0) || !std::isfinite(size) || !std::isfinite(1.0 / size)) {
        grid.exact = false;
        return;
    }
    grid.size = size;
    grid.inverse = 1.0 / size;
    std::size_t slots = 64;
    while (slots < 2 * n) slots *= 2;
    if (!ResizeSlots(grid, slots, false)) {
        grid.exact = false;
        return;
    }
    for (std::size_t i = 0; i < n && grid.exact; ++i) GridAdd(tree, static_cast<int32_t>(i));
}

// Keeps the grid, once built, in step with one more item.
void GridInserted(KdTree* tree, int32_t index) {
    if (!tree->grid.active.load(std::memory_order_relaxed)) return;
    if (tree->grid.size == 0.0 || tree->count >= 2 * tree->grid.built)
        GridBuild(tree);
    else
        GridAdd(tree, index);
}

// What the grid tells of the nearest item.
enum class GridAnswer {
    kUnknown,  // the walk must find it
    kSettled,  // *best is the answer: one item at the least distance, or the root among them
    kTied,     // several items share the least distance *least, the root not among them
};

// The nearest item by the grid: the least distance, and the item when that
// alone settles the answer.
GridAnswer NearestByGrid(const KdTree* tree, const double q[3], int32_t* best, double* least) {
    // Column rings searched at most before the walk is left to decide (a
    // point far from every item would need ever more of them).
    constexpr int32_t kMaxRings = 8;
    const KdGrid& grid = tree->grid;
    int32_t centre[2];
    if (!grid.exact || grid.size == 0.0 || !ColumnOf(grid, q, centre)) return GridAnswer::kUnknown;
    // Every item lies between the box's floor and ceiling, so one in an
    // unseen column is at least this far from the point in height as well
    // (a point high above a flat grid settles within a ring or two).
    double height = 0.0;
    if (q[2] > tree->boxMax[2]) height = q[2] - tree->boxMax[2];
    if (q[2] < tree->boxMin[2]) height = tree->boxMin[2] - q[2];
    const double heightSquared = height * height;
    double bestDistance = HUGE_VAL;
    int32_t found = kNone;
    int ties = 0;
    auto visit = [&](int32_t dx, int32_t dy) {
        const int32_t column[2] = {centre[0] + dx, centre[1] + dy};
        const KdGrid::Slot* slot = FindSlot(grid, column);
        for (int32_t i = slot->head; i != kNone; i = grid.next.data[i]) {
            const double distance = SquaredDistance(q, tree->items[i].point);
            if (distance < bestDistance) {
                bestDistance = distance;
                found = i;
                ties = 1;
            } else if (distance == bestDistance) {
                ++ties;
            }
        }
    };
    for (int32_t ring = 0; ring <= kMaxRings; ++ring) {
        if (ring == 0) {
            visit(0, 0);
        } else {
            for (int32_t d = -ring; d < ring; ++d) {
                visit(d, -ring);
                visit(ring, d);
                visit(-d, ring);
                visit(-ring, -d);
            }
        }
        if (found == kNone || ring == 0) continue;
        // Any item not seen lies in a column at least ring + 1 columns away
        // in x or y, so at least `ring` column widths from the point (less a
        // hair for the rounding of the column coordinates).
        const double reach = (static_cast<double>(ring) - 1e-6) * grid.size;
        if (!(bestDistance < HUGE_VAL)) return GridAnswer::kUnknown;
        if (!(reach * reach + heightSquared > bestDistance * (1.0 + 1e-9))) {
            // Give up at once when the rings left cannot reach that far.
            const double needed = std::sqrt(std::max(0.0, bestDistance - heightSquared)) / grid.size;
            if (!(needed < static_cast<double>(kMaxRings) - 1e-3)) return GridAnswer::kUnknown;
            continue;
        }
        // The root wins every tie: it is the best before the walk meets anything.
        if (SquaredDistance(q, tree->items[0].point) == bestDistance) {
            *best = 0;
            return GridAnswer::kSettled;
        }
        *least = bestDistance;
        if (ties != 1) return GridAnswer::kTied;
        *best = found;
        return GridAnswer::kSettled;
    }
    return GridAnswer::kUnknown;
}

}  // namespace

KdTree* KdCreate() { return new (std::nothrow) KdTree(); }

void KdFree(KdTree* tree) {
    if (!tree) return;
    KdClear(tree);
    std::free(tree->items);
    std::free(tree->cells);
    delete tree;
}

void KdClear(KdTree* tree) {
    // Items are plain records in one array: dropping the count releases them
    // all at once; the storage stays for the rebuild that usually follows.
    tree->count = 0;
    tree->walk.length = 0;
    tree->grid.size = 0.0;
    tree->grid.built = 0;
    tree->grid.active.store(false, std::memory_order_relaxed);
    // A tree filled again from empty is queried as a fresh one: the first
    // query lays it out.
    tree->layout.ready.store(false, std::memory_order_relaxed);
    tree->layout.walked.store(SIZE_MAX / 2, std::memory_order_relaxed);
    tree->depth = 0;
    tree->hasBox = false;
}

bool KdItemIs(const KdTree* tree, std::size_t i, const void* payload, float x, float y, float z) {
    if (i >= tree->count) return false;
    const KdItem& item = tree->items[i];
    const float point[3] = {x, y, z};
    // Bitwise, so that a NaN equals itself and -0 is told from 0.
    return item.payload == payload && std::memcmp(item.point, point, sizeof point) == 0;
}

void KdTruncate(KdTree* tree, std::size_t keep) {
    if (keep >= tree->count) return;
    if (keep == 0) {
        KdClear(tree);
        return;
    }
    // Items only ever get children inserted after them, so the first `keep`
    // items lose their links to later ones and are then exactly the tree
    // those insertions alone made.
    const auto limit = static_cast<int32_t>(keep);
    std::size_t depth = 1;
    for (std::size_t i = 0; i < keep; ++i) {
        KdItem& item = tree->items[i];
        if (item.lower >= limit) item.lower = kNone;
        if (item.upper >= limit) item.upper = kNone;
        if (tree->cells[i].depth > depth) depth = tree->cells[i].depth;
    }
    tree->count = keep;
    tree->walk.length = 0;
    tree->depth = depth;
    // The box of those points, grown in their order as insertion grows it.
    for (std::size_t i = 0; i < keep; ++i) {
        for (int a = 0; a < kDimension; ++a) {
            const double v = tree->items[i].point[a];
            if (i == 0) {
                tree->boxMin[a] = tree->boxMax[a] = v;
            } else {
                if (tree->boxMin[a] > v) tree->boxMin[a] = v;
                if (tree->boxMax[a] < v) tree->boxMax[a] = v;
            }
        }
    }
    if (tree->grid.active.load(std::memory_order_relaxed)) GridBuild(tree);
    LayoutDrop(tree);
}

std::size_t KdSize(const KdTree* tree) { return tree->count; }
std::size_t KdStorageBytes(const KdTree* tree) {
    return tree->capacity * sizeof(KdItem) + tree->cellCapacity * sizeof(KdCell) + tree->walk.item.capacity * 9 +
           tree->grid.slots.capacity * sizeof(KdGrid::Slot) + tree->grid.next.capacity * sizeof(int32_t) +
           LayoutBytes(tree->layout) + sizeof(KdTree);
}
std::size_t KdDepth(const KdTree* tree) { return tree->depth; }

namespace {

// The side of an item's split a point goes to: ties (and NaN) go upper.
inline bool GoesUpper(float split, float coordinate) { return !(split > coordinate); }

// How many leading entries of the kept walk the walk of `point` shares, that
// is the first entry (below the last, which has no next) where it turns the
// other way, or length - 1 when it follows the whole walk to its last item.
std::size_t SharedWalk(const KdWalk& walk, const float point[3]) {
    const std::size_t last = walk.length - 1;
    const float* split = walk.split.data;
    const uint8_t* upper = walk.upper.data;
    std::size_t k = 0;
    // Three levels a round, one per axis, with no branch between them.
    for (; k + 3 <= last; k += 3) {
        const bool differs = (GoesUpper(split[k], point[0]) != static_cast<bool>(upper[k])) |
                             (GoesUpper(split[k + 1], point[1]) != static_cast<bool>(upper[k + 1])) |
                             (GoesUpper(split[k + 2], point[2]) != static_cast<bool>(upper[k + 2]));
        if (differs) break;
    }
    for (; k < last; ++k)
        if (GoesUpper(split[k], point[k % 3]) != static_cast<bool>(upper[k])) break;
    return k;
}

}  // namespace

namespace {

bool CellHolds(const KdCell& cell, const float point[3]) {
    for (int a = 0; a < kDimension; ++a) {
        if (cell.lo[a] > point[a]) return false;
        if ((cell.hasHi >> a & 1) && !(cell.hi[a] > point[a])) return false;
    }
    return true;
}

// The cell of a child of `parent` on the given side of its split.
KdCell ChildCell(const KdCell& parent, const KdItem& item, bool upper) {
    KdCell cell = parent;
    const int a = item.axis;
    const float split = item.point[a];
    if (upper) {
        if (split > cell.lo[a]) cell.lo[a] = split;  // a NaN split bounds nothing
    } else if (!(cell.hasHi >> a & 1) || split < cell.hi[a]) {
        cell.hi[a] = split;
        cell.hasHi |= 1u << a;
    }
    ++cell.depth;
    return cell;
}

template <typename T>
bool Grow(T** data, std::size_t* capacity, std::size_t wanted) {
    if (wanted <= *capacity) return true;
    const std::size_t grown = *capacity ? *capacity * 2 : 1024;
    void* block = std::realloc(*data, grown * sizeof(T));
    if (!block) return false;
    *data = static_cast<T*>(block);
    *capacity = grown;
    return true;
}

}  // namespace

int KdInsert(KdTree* tree, float x, float y, float z, void* payload) {
    return KdInsertNear(tree, x, y, z, payload, nullptr, nullptr);
}

int KdInsertNear(KdTree* tree, float x, float y, float z, void* payload, KdCandidates candidates, void* context) {
    // Child links are int32 indexes.
    if (tree->count >= static_cast<std::size_t>(INT32_MAX)) return -1;
    if (!Grow(&tree->items, &tree->capacity, tree->count + 1) || !Grow(&tree->cells, &tree->cellCapacity, tree->count + 1))
        return -1;
    const float point[3] = {x, y, z};
    const auto index = static_cast<int32_t>(tree->count);
    KdWalk& walk = tree->walk;

    KdCell cell;
    if (tree->count == 0) {
        for (int a = 0; a < kDimension; ++a) cell.lo[a] = cell.hi[a] = -HUGE_VALF;
        cell.depth = 1;
        cell.hasHi = 0;
    } else {
        // An item whose cell holds the point, as deep as the candidates offer:
        // best one with a free slot on the point's side, where the point goes.
        int32_t start = kNone;
        for (int i = 0; candidates; ++i) {
            int32_t candidate = kNone;
            if (!candidates(context, i, &candidate)) break;
            if (candidate < 0 || candidate >= index || !CellHolds(tree->cells[candidate], point)) continue;
            if (start == kNone || tree->cells[candidate].depth > tree->cells[start].depth) start = candidate;
            const KdItem& item = tree->items[candidate];
            if ((GoesUpper(item.point[item.axis], point[item.axis]) ? item.upper : item.lower) == kNone) break;
        }
        // Else start where this walk leaves the last one kept; the levels
        // above are the same. Room for a walk one level deeper than the tree;
        // without it the walk is not kept.
        const bool fromWalk = start == kNone;
        const bool keepWalk = fromWalk && walk.Reserve(tree->depth + 1);
        if (fromWalk && !keepWalk) walk.length = 0;
        std::size_t k = 0;
        int32_t at = 0;
        if (!fromWalk) {
            at = start;
            k = tree->cells[start].depth - 1;
        } else if (keepWalk && walk.length > 0) {
            k = SharedWalk(walk, point);
            at = walk.item.data[k];
        }
        for (;;) {
            KdItem& item = tree->items[at];
            const bool upper = GoesUpper(item.point[item.axis], point[item.axis]);
            if (keepWalk) {
                walk.item.data[k] = at;
                walk.split.data[k] = item.point[item.axis];
                walk.upper.data[k] = upper;
            }
            ++k;
            int32_t& child = upper ? item.upper : item.lower;
            if (child == kNone) {
                child = index;
                cell = ChildCell(tree->cells[at], item, upper);
                break;
            }
            at = child;
        }
        if (keepWalk) {
            walk.item.data[k] = index;
            walk.split.data[k] = point[k % kDimension];
            walk.upper.data[k] = 0;
            walk.length = k + 1;
        }
        // A walk kept from before stays the walk of its own item: the tree
        // only ever grows below it.
    }
    KdItem& item = tree->items[index];
    std::memcpy(item.point, point, sizeof point);
    item.axis = static_cast<int32_t>((cell.depth - 1) % kDimension);
    item.lower = item.upper = kNone;
    item.payload = payload;
    tree->cells[index] = cell;
    ++tree->count;
    if (cell.depth > tree->depth) tree->depth = cell.depth;

    for (int a = 0; a < kDimension; ++a) {
        const double v = point[a];
        if (!tree->hasBox) {
            tree->boxMin[a] = tree->boxMax[a] = v;
        } else {
            if (tree->boxMin[a] > v) tree->boxMin[a] = v;
            if (tree->boxMax[a] < v) tree->boxMax[a] = v;
        }
    }
    tree->hasBox = true;
    GridInserted(tree, index);
    LayoutDrop(tree);
    return 0;
}

namespace {

// The nearest item as the walk finds it; kNone when memory runs out.
int32_t NearestByWalk(KdTree* tree, const double q[3]) {
    ScratchArray<NearestFrame>& stack = t_nearestStack;
    if (!stack.Reserve(tree->depth + 1)) return kNone;

    double minimum[3], maximum[3];  // the box, cut down to the subtree being visited
    std::memcpy(minimum, tree->boxMin, sizeof minimum);
    std::memcpy(maximum, tree->boxMax, sizeof maximum);
    const KdItem* items = tree->items;
    int32_t best = 0;
    double bestDistance = SquaredDistance(q, items[0].point);

    // Visit(item) of the recursive form, unrolled: near side, the item, then
    // the far side if the cut box can still hold something strictly nearer.
    std::size_t top = 0, steps = 0;
    stack.data[0] = {0, 0, 0.0};
    for (;; ++steps) {
        NearestFrame& frame = stack.data[top];
        const KdItem& item = items[frame.item];
        const int a = item.axis;
        const double split = item.point[a];
        const bool lowerIsNear = q[a] - split <= 0;
        const int32_t near = lowerIsNear ? item.lower : item.upper;
        const int32_t far = lowerIsNear ? item.upper : item.lower;
        double* nearBound = lowerIsNear ? &maximum[a] : &minimum[a];
        double* farBound = lowerIsNear ? &minimum[a] : &maximum[a];

        if (frame.phase == 0 && near != kNone) {
            frame.phase = 1;
            frame.saved = *nearBound;
            *nearBound = split;
            stack.data[++top] = {near, 0, 0.0};
            continue;
        }
        if (frame.phase == 1) *nearBound = frame.saved;
        if (frame.phase <= 1) {
            const double distance = SquaredDistance(q, item.point);
            if (distance < bestDistance) {
                bestDistance = distance;
                best = frame.item;
            }
            if (far != kNone) {
                const double saved = *farBound;
                *farBound = split;
                if (BoxDistance(q, minimum, maximum) < bestDistance) {
                    frame.phase = 2;
                    frame.saved = saved;
                    stack.data[++top] = {far, 0, 0.0};
                    continue;
                }
                *farBound = saved;
            }
        } else {
            *farBound = frame.saved;
        }
        if (top == 0) break;
        --top;
    }
    // Counts towards rebuilding the layout (each item is met at most thrice).
    tree->layout.walked.fetch_add(steps / 2, std::memory_order_relaxed);
    return best;
}

}  // namespace

namespace {

// Squared distance from the query to a subtree's box, summed as
// SquaredDistance sums it (axis by axis, each term the square of a
// difference no larger than the one to any point inside), so a box is never
// farther than a point it holds, not even by a rounding.
inline double BoxDistance(const double q[3], const float lo[3], const float hi[3]) {
    double sum = 0;
    for (int a = 0; a < kDimension; ++a) {
        if (static_cast<double>(lo[a]) > q[a]) {
            const double d = static_cast<double>(lo[a]) - q[a];
            sum += d * d;
        } else if (static_cast<double>(hi[a]) < q[a]) {
            const double d = static_cast<double>(hi[a]) - q[a];
            sum += d * d;
        }
    }
    return sum;
}

inline bool HasNaN(const float p[3]) { return std::isnan(p[0]) || std::isnan(p[1]) || std::isnan(p[2]); }

// Points with a NaN coordinate are left out of every box: their distance is
// no number, so no query ever counts them in range or nearer than another.
inline void BoxEmpty(float lo[3], float hi[3]) {
    for (int a = 0; a < kDimension; ++a) {
        lo[a] = HUGE_VALF;
        hi[a] = -HUGE_VALF;
    }
}
inline void BoxAddPoint(float lo[3], float hi[3], const float p[3]) {
    if (HasNaN(p)) return;
    for (int a = 0; a < kDimension; ++a) {
        if (p[a] < lo[a]) lo[a] = p[a];
        if (p[a] > hi[a]) hi[a] = p[a];
    }
}
inline void BoxAddBox(float lo[3], float hi[3], const float otherLo[3], const float otherHi[3]) {
    for (int a = 0; a < kDimension; ++a) {
        if (otherLo[a] < lo[a]) lo[a] = otherLo[a];
        if (otherHi[a] > hi[a]) hi[a] = otherHi[a];
    }
}

thread_local ScratchArray<int32_t> t_layoutStack;

thread_local ScratchArray<void*> t_layoutHits;

// Lays the tree out along heavy paths, with boxes and blocks. False when
// memory runs out (the queries then walk the tree itself).
bool LayoutBuild(KdTree* tree) {
    KdLayout& layout = tree->layout;
    const std::size_t n = tree->count;
    const KdItem* items = tree->items;
    // Per item: subtree size, length of the path from it down its heavy
    // children, which child is heavy, and its position in the layout.
    ScratchArray<int32_t> size, pathLength, position;
    ScratchArray<uint8_t> heavyUpper;
    if (n > KdLayout::kMaxRecords || !size.Reserve(n) || !pathLength.Reserve(n) || !position.Reserve(n) ||
        !heavyUpper.Reserve(n))
        return false;
    auto heavyOf = [&](const KdItem& item, std::size_t i) { return heavyUpper.data[i] ? item.upper : item.lower; };
    auto lightOf = [&](const KdItem& item, std::size_t i) { return heavyUpper.data[i] ? item.lower : item.upper; };
    // Children are inserted after their parent, so every pass runs over the
    // items in order (forwards when parents decide, backwards when children
    // do) and reads or writes elsewhere only independent entries: no chain
    // of dependent loads however deep the tree. Backwards first: sizes,
    // heavy children and path lengths.
    for (std::size_t i = n; i-- > 0;) {
        const KdItem& item = items[i];
        const int32_t lowerSize = item.lower != kNone ? size.data[item.lower] : 0;
        const int32_t upperSize = item.upper != kNone ? size.data[item.upper] : 0;
        size.data[i] = 1 + lowerSize + upperSize;
        heavyUpper.data[i] = upperSize > lowerSize;
        const int32_t heavy = heavyOf(item, i);
        pathLength.data[i] = 1 + (heavy != kNone ? pathLength.data[heavy] : 0);
    }
    // Positions: a heavy child right after its parent; each light child
    // opens a path of its own. A path of length L starts at a multiple of the
    // largest block span up to L, so that a walk entering at its head can
    // pass over the largest blocks first; the gaps hold records no link
    // leads to.
    std::size_t placed = 0;
    auto openPath = [&](int32_t head) {
        const auto length = static_cast<std::size_t>(pathLength.data[head]);
        std::size_t align = 1;
        while (align * KdLayout::kFanOut <= length && align < KdLayout::kMaxSpan) align *= KdLayout::kFanOut;
        const std::size_t start = (placed + align - 1) / align * align;
        placed = start + length;
        position.data[head] = static_cast<int32_t>(std::min(start, KdLayout::kMaxRecords));
    };
    openPath(0);
    for (std::size_t i = 0; i < n; ++i) {
        const KdItem& item = items[i];
        const int32_t heavy = heavyOf(item, i), light = lightOf(item, i);
        if (heavy != kNone) position.data[heavy] = position.data[i] + 1;
        if (light != kNone) openPath(light);
    }
    if (placed > KdLayout::kMaxRecords || !layout.records.Reserve(placed)) return false;
    KdLayout::Record* records = layout.records.data;
    for (std::size_t p = 0; p < placed; ++p) {
        KdLayout::Record& gap = records[p];
        for (float& v : gap.point) v = std::numeric_limits<float>::quiet_NaN();  // in no box
        BoxEmpty(gap.lo, gap.hi);
        gap.link = KdLayout::Record::kNoLight;
        gap.payload = nullptr;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const KdItem& item = items[i];
        KdLayout::Record& record = records[position.data[i]];
        std::memcpy(record.point, item.point, sizeof record.point);
        record.payload = item.payload;
        const int32_t light = lightOf(item, i);
        record.link = (light != kNone ? static_cast<uint32_t>(position.data[light]) : KdLayout::Record::kNoLight) |
                      static_cast<uint32_t>(item.axis) << 28 | static_cast<uint32_t>(heavyUpper.data[i]) << 30 |
                      static_cast<uint32_t>(heavyOf(item, i) != kNone) << 31;
    }
    // Boxes bottom up: a child's record is complete before its parent's.
    for (std::size_t i = n; i-- > 0;) {
        const KdItem& item = items[i];
        KdLayout::Record& record = records[position.data[i]];
        BoxAddPoint(record.lo, record.hi, record.point);
        for (const int32_t child : {item.lower, item.upper})
            if (child != kNone) BoxAddBox(record.lo, record.hi, records[position.data[child]].lo, records[position.data[child]].hi);
    }
    layout.used = placed;
    std::size_t below = placed;  // units of the level below: records, then blocks
    for (int level = 0; level < KdLayout::kLevels; ++level) {
        const std::size_t count = below / KdLayout::kFanOut;
        layout.blockCount[level] = 0;
        if (count == 0) break;
        if (!layout.blocks[level].Reserve(count)) return false;
        KdLayout::Block* blocks = layout.blocks[level].data;
        for (std::size_t k = 0; k < count; ++k) {
            KdLayout::Block& block = blocks[k];
            for (int b = 0; b < KdLayout::kBoxes; ++b) BoxEmpty(block.lo[b], block.hi[b]);
            for (int a = 0; a < kDimension; ++a) {
                block.upperMax[a] = -HUGE_VALF;
                block.lowerMin[a] = HUGE_VALF;
            }
            block.valid = 1;
            for (std::size_t j = KdLayout::kFanOut * k; j < KdLayout::kFanOut * (k + 1); ++j) {
                if (level == 0) {
                    const KdLayout::Record& record = records[j];
                    if (!record.HasHeavy()) block.valid = 0;
                    BoxAddPoint(block.lo[3], block.hi[3], record.point);
                    if (record.Light() != kNone)
                        BoxAddBox(block.lo[record.Axis()], block.hi[record.Axis()], records[record.Light()].lo,
                                  records[record.Light()].hi);
                    const float split = record.point[record.Axis()];
                    // A NaN split sends everything up, and the walk always goes on there.
                    if (record.HeavyUpper() && split > block.upperMax[record.Axis()]) block.upperMax[record.Axis()] = split;
                    if (!record.HeavyUpper() && split < block.lowerMin[record.Axis()]) block.lowerMin[record.Axis()] = split;
                } else {
                    const KdLayout::Block& part = layout.blocks[level - 1].data[j];
                    if (!part.valid) block.valid = 0;
                    for (int b = 0; b < KdLayout::kBoxes; ++b) BoxAddBox(block.lo[b], block.hi[b], part.lo[b], part.hi[b]);
                    for (int a = 0; a < kDimension; ++a) {
                        if (part.upperMax[a] > block.upperMax[a]) block.upperMax[a] = part.upperMax[a];
                        if (part.lowerMin[a] < block.lowerMin[a]) block.lowerMin[a] = part.lowerMin[a];
                    }
                }
            }
        }
        layout.blockCount[level] = count;
        below = count;
    }
    return true;
}

// The layout, built if it is missing and the walks since the last edit have
// cost enough; null when the queries are to walk the tree itself.
const KdLayout* LayoutFor(KdTree* tree) {
    KdLayout& layout = tree->layout;
    if (layout.ready.load(std::memory_order_acquire)) return &layout;
    if (layout.walked.load(std::memory_order_relaxed) < tree->count / 4) return nullptr;
    std::lock_guard<std::mutex> lock(tree->gridBuild);
    if (!layout.ready.load(std::memory_order_relaxed)) {
        if (!LayoutBuild(tree)) {
            layout.walked.store(0, std::memory_order_relaxed);  // try again after as many walks
            return nullptr;
        }
        layout.ready.store(true, std::memory_order_release);
    }
    return &layout;
}

void CountWalked(KdTree* tree, std::size_t visited) {
    tree->layout.walked.fetch_add(visited, std::memory_order_relaxed);
}

// True when the range walk goes on down the path at every record of the
// block: the next record is the near child, or the far one with |d| < range
// (range > 0, q finite). The extreme splits decide for all.
inline bool BlockPasses(const KdLayout::Block& block, const double q[3], double range) {
    for (int a = 0; a < kDimension; ++a) {
        // Path upwards, far when d <= 0: entered when -d < range.
        if (block.upperMax[a] > -HUGE_VALF && !(-(q[a] - static_cast<double>(block.upperMax[a])) < range)) return false;
        // Path downwards, far when d > 0: entered when d < range.
        if (block.lowerMin[a] < HUGE_VALF && !(q[a] - static_cast<double>(block.lowerMin[a]) < range)) return false;
    }
    return true;
}

inline bool OutOfReach(const KdLayout::Block& block, const double q[3], double limit) {
    for (int b = 0; b < KdLayout::kBoxes; ++b)
        if (!(BoxDistance(q, block.lo[b], block.hi[b]) > limit)) return false;
    return true;
}

// From position p on a path, passes over whole blocks that hold nothing
// within `limit` (squared) of q and, when `range` is given (> 0), that the
// range walk would follow to their end. Returns where the walk goes on: the
// subtree there may itself be out of reach, and the walk then finds nothing
// in it, as the walk of the tree finds nothing past where it stops.
// `cap` is the largest level worth trying: all of them on entering a path,
// none above the smallest once a block failed (a larger block starting at
// the same record holds the smaller one), one more after each success.
inline int32_t SkipBlocks(const KdLayout& layout, int32_t p, const double q[3], double limit, double range, int* cap) {
    constexpr int kTop = KdLayout::kLevels - 1;
    for (;;) {
        if ((p & (KdLayout::kFanOut - 1)) != 0) return p;
        // Blocks of level l span 8^(l+1) records and start at multiples of that.
        const int aligned = p == 0 ? kTop : std::min(kTop, __builtin_ctz(static_cast<unsigned>(p)) / KdLayout::kFanOutBits - 1);
        const int top = std::min(*cap, aligned);
        // The blocks to try here are known at once: fetch them side by side
        // rather than one miss after the other.
        for (int level = top; level > 0; --level) {
            const auto k = static_cast<std::size_t>(p) >> (KdLayout::kFanOutBits * (level + 1));
            if (k < layout.blockCount[level]) {
                const char* block = reinterpret_cast<const char*>(&layout.blocks[level].data[k]);
                __builtin_prefetch(block);
                __builtin_prefetch(block + sizeof(KdLayout::Block) - 1);
            }
        }
        bool moved = false;
        for (int level = top; level >= 0; --level) {
            const auto k = static_cast<std::size_t>(p) >> (KdLayout::kFanOutBits * (level + 1));
            if (k >= layout.blockCount[level]) continue;
            const KdLayout::Block& block = layout.blocks[level].data[k];
            if (!block.valid || !OutOfReach(block, q, limit) || (range > 0 && !BlockPasses(block, q, range))) {
                // The walk goes on inside this block: fetch its parts (the
                // blocks of the level below, or its records) all at once.
                const char* first;
                std::size_t bytes;
                if (level > 0) {
                    first = reinterpret_cast<const char*>(&layout.blocks[level - 1].data[k * KdLayout::kFanOut]);
                    bytes = KdLayout::kFanOut * sizeof(KdLayout::Block);
                } else {
                    first = reinterpret_cast<const char*>(&layout.records.data[p]);
                    bytes = KdLayout::kFanOut * sizeof(KdLayout::Record);
                }
                for (std::size_t at = 0; at < bytes; at += 64) __builtin_prefetch(first + at);
                continue;
            }
            p += 1 << (KdLayout::kFanOutBits * (level + 1));
            *cap = std::min(level + 1, kTop);
            moved = true;
            break;
        }
        if (!moved) {
            *cap = 0;
            return p;
        }
    }
}

// Starts fetching what a walk entering a path at p reads first: the record
// and the blocks starting there.
inline void PrefetchPath(const KdLayout& layout, int32_t p) {
    __builtin_prefetch(&layout.records.data[p]);
    for (int level = KdLayout::kLevels - 1; level >= 0; --level) {
        if ((p & ((1 << (KdLayout::kFanOutBits * (level + 1))) - 1)) != 0) continue;
        const auto k = static_cast<std::size_t>(p) >> (KdLayout::kFanOutBits * (level + 1));
        if (k < layout.blockCount[level]) __builtin_prefetch(&layout.blocks[level].data[k]);
    }
}

// The range walk on the layout: the same visits in the same order as the
// walk of the tree, less the subtrees and blocks without a hit. Appends hit
// payloads to t_layoutHits; false when memory runs out.
bool RangeByLayout(const KdTree* tree, const KdLayout& layout, const double q[3], double range, std::size_t* found) {
    ScratchArray<int32_t>& stack = t_layoutStack;
    ScratchArray<void*>& hits = t_layoutHits;
    if (!stack.Reserve(tree->depth + 1)) return false;
    const double rangeSquared = range * range;
    // Passing blocks needs the comparisons with range to behave as numbers.
    const bool finite = std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]);
    const bool skip = finite && range > 0 && std::isfinite(range);
    const KdLayout::Record* records = layout.records.data;
    std::size_t top = 0;
    stack.data[top++] = 0;
    while (top > 0) {
        int32_t p = stack.data[--top];
        // A far side waiting here was only fetched when it was put aside.
        if (BoxDistance(q, records[p].lo, records[p].hi) > rangeSquared) continue;
        int cap = KdLayout::kLevels - 1;
        for (;;) {
            if (skip) p = SkipBlocks(layout, p, q, rangeSquared, range, &cap);
            const KdLayout::Record& record = records[p];
            if (SquaredDistance(q, record.point) <= rangeSquared) {
                if (*found == hits.capacity && !hits.Reserve(*found + 1)) return false;
                hits.data[(*found)++] = record.payload;
            }
            const double d = q[record.Axis()] - static_cast<double>(record.point[record.Axis()]);
            const bool lowerIsNear = d <= 0;
            const int32_t heavy = record.HasHeavy() ? p + 1 : kNone;
            const bool heavyIsNear = record.HeavyUpper() != lowerIsNear;
            const int32_t near = heavyIsNear ? heavy : record.Light();
            const int32_t far = heavyIsNear ? record.Light() : heavy;
            const bool farEntered = far != kNone && std::fabs(d) < range;
            const bool nearIn = near != kNone && !(BoxDistance(q, records[near].lo, records[near].hi) > rangeSquared);
            // The far side waits for the whole near side, as on the tree. Its
            // box is tested when its turn comes; meanwhile it is fetched.
            if (farEntered && nearIn) {
                stack.data[top++] = far;
                PrefetchPath(layout, far);
            }
            const bool farIn = farEntered && !nearIn && !(BoxDistance(q, records[far].lo, records[far].hi) > rangeSquared);
            const int32_t next = nearIn ? near : farIn ? far : kNone;
            if (next == kNone) break;
            if (next != heavy) cap = KdLayout::kLevels - 1;  // onto a new path
            p = next;
        }
    }
    return true;
}

// The first item at squared distance `least` in the order the nearest walk
// meets items (near side, the item, far side), when no item is nearer and the
// root is not at that distance: the walk's answer among ties. Only subtrees
// and blocks that can hold an item that near are entered. kNone when memory
// runs out (or nothing is at that distance); else its layout position.
int32_t FirstAtDistance(const KdTree* tree, const KdLayout& layout, const double q[3], double least) {
    ScratchArray<int32_t>& stack = t_layoutStack;  // records whose near side is being visited
    if (!stack.Reserve(tree->depth + 1)) return kNone;
    const KdLayout::Record* records = layout.records.data;
    auto inReach = [&](int32_t p) {
        return p != kNone && !(BoxDistance(q, records[p].lo, records[p].hi) > least);
    };
    auto sides = [&](int32_t p, int32_t* near, int32_t* far) {
        const KdLayout::Record& record = records[p];
        const bool lowerIsNear = q[record.Axis()] - static_cast<double>(record.point[record.Axis()]) <= 0;
        const int32_t heavy = record.HasHeavy() ? p + 1 : kNone;
        const bool heavyIsNear = record.HeavyUpper() != lowerIsNear;
        *near = heavyIsNear ? heavy : record.Light();
        *far = heavyIsNear ? record.Light() : heavy;
    };
    std::size_t top = 0;
    int32_t p = 0;
    int cap = KdLayout::kLevels - 1;
    for (;;) {
        // Down the near sides. A subtree out of reach holds nothing at that
        // distance, so whatever the blocks passed over lead to is harmless.
        p = SkipBlocks(layout, p, q, least, 0.0, &cap);
        int32_t near = kNone, far = kNone;
        sides(p, &near, &far);
        if (inReach(near)) {
            stack.data[top++] = p;
            if (far != kNone) PrefetchPath(layout, far);  // wanted after the near side
            if (near != p + 1) cap = KdLayout::kLevels - 1;
            p = near;
            continue;
        }
        // Then each item with its far side, innermost first.
        for (;;) {
            if (SquaredDistance(q, records[p].point) == least) return static_cast<int32_t>(p);
            sides(p, &near, &far);
            if (inReach(far)) break;
            if (top == 0) return kNone;
            p = stack.data[--top];
        }
        cap = KdLayout::kLevels - 1;
        p = far;
    }
}

}  // namespace

KdResult* KdNearest(KdTree* tree, const double q[3]) {
    if (!tree->hasBox || tree->count == 0) return nullptr;
    if (!tree->grid.active.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(tree->gridBuild);
        if (!tree->grid.active.load(std::memory_order_relaxed)) {
            GridBuild(tree);
            tree->grid.active.store(true, std::memory_order_release);
        }
    }
    int32_t best = kNone;
    double least = 0.0;
    void* payload = nullptr;
    const GridAnswer answer = NearestByGrid(tree, q, &best, &least);
    if (answer == GridAnswer::kTied) {
        // The grid knows the least distance; the walk's order picks among
        // the items at it, and the layout finds the first one fast.
        if (const KdLayout* layout = LayoutFor(tree)) {
            const int32_t at = FirstAtDistance(tree, *layout, q, least);
            if (at != kNone) payload = layout->records.data[at].payload;
        }
    } else if (answer == GridAnswer::kSettled) {
        payload = tree->items[best].payload;
    }
    if (!payload) {
        best = NearestByWalk(tree, q);
        if (best == kNone) return nullptr;
        payload = tree->items[best].payload;
    }
    KdResult* result = NewResult(tree, 1);
    if (result) result->hits[0] = payload;
    return result;
}

KdResult* KdNearestRange(KdTree* tree, const double q[3], double range) {
    std::size_t found = 0;
    const KdLayout* layout = tree->count > 0 ? LayoutFor(tree) : nullptr;
    if (layout) {
        if (!RangeByLayout(tree, *layout, q, range, &found)) return nullptr;
    } else if (tree->count > 0) {
        ScratchArray<int32_t>& stack = t_rangeStack;
        ScratchArray<int32_t>& hits = t_rangeHits;
        // A visit pushes at most the far child and the near child and pops
        // itself, so the stack never holds more than depth + 1 entries.
        if (!stack.Reserve(tree->depth + 1)) return nullptr;
        const double rangeSquared = range * range;
        const KdItem* items = tree->items;
        std::size_t top = 0, visited = 0;
        stack.data[top++] = 0;
        while (top > 0) {
            const int32_t at = stack.data[--top];
            const KdItem& item = items[at];
            if (SquaredDistance(q, item.point) <= rangeSquared) {
                if (found == hits.capacity && !hits.Reserve(found + 1)) return nullptr;
                hits.data[found++] = at;
            }
            const double d = q[item.axis] - static_cast<double>(item.point[item.axis]);
            const int32_t near = d <= 0 ? item.lower : item.upper;
            const int32_t far = d <= 0 ? item.upper : item.lower;
            // Pushed first so that the whole near side is visited before it.
            if (far != kNone && std::fabs(d) < range) stack.data[top++] = far;
            if (near != kNone) stack.data[top++] = near;
            ++visited;
        }
        CountWalked(tree, visited);
    }
    KdResult* result = NewResult(tree, found);
    if (!result) return nullptr;
    // Each hit went to the front of the list: the last found comes first.
    if (layout) {
        for (std::size_t i = 0; i < found; ++i) result->hits[i] = t_layoutHits.data[found - 1 - i];
    } else {
        for (std::size_t i = 0; i < found; ++i) result->hits[i] = tree->items[t_rangeHits.data[found - 1 - i]].payload;
    }
    return result;
}

std::size_t KdResultSize(const KdResult* result) { return result->size; }
bool KdResultEnd(const KdResult* result) { return result->cursor >= result->size; }

void* KdResultPayload(const KdResult* result) {
    return KdResultEnd(result) ? nullptr : result->hits[result->cursor];
}

bool KdResultNext(KdResult* result) {
    if (result->cursor < result->size) ++result->cursor;
    return !KdResultEnd(result);
}

void KdResultRewind(KdResult* result) { result->cursor = 0; }

void KdFreeResult(KdResult* result) { std::free(result); }
