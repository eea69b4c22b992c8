// The k-d tree itself: its items, insertion (with the kept walk and the
// cells that let an insertion start below the root), truncation, and the
// walk of the nearest query as the answers are defined by. The column grid
// (kdtree_grid.cpp) and the walk layout (kdtree_layout.cpp) answer most
// queries faster, with the same answers.
#include "graph/kdtree.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "graph/column_hash.h"
#include "graph/kdtree_local.h"

using namespace qmkd::detail;

namespace {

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

KdResult* qmkd::detail::NewResult(KdTree* tree, std::size_t size) {
    void* block = std::malloc(sizeof(KdResult) + size * sizeof(void*));
    if (!block) return nullptr;
    void** hits = reinterpret_cast<void**>(static_cast<unsigned char*>(block) + sizeof(KdResult));
    return new (block) KdResult{tree, size, 0, hits};
}

namespace {

// The cell of the root: every point is inside.
KdCell RootCell() {
    KdCell cell;
    for (int a = 0; a < kDimension; ++a) {
        cell.lo[a] = -HUGE_VALF;
        cell.hi[a] = HUGE_VALF;
    }
    cell.depth = 1;
    return cell;
}

// The cell of a child of `parent` on the given side of its split.
KdCell ChildCell(const KdCell& parent, const KdItem& item, bool upper) {
    KdCell cell = parent;
    const int a = item.Axis();
    const float split = item.point[a];
    if (upper) {
        if (split > cell.lo[a]) cell.lo[a] = split;  // a NaN split bounds nothing
    } else if (split < cell.hi[a]) {
        cell.hi[a] = split;
    }
    ++cell.depth;
    return cell;
}

}  // namespace

void qmkd::detail::DropInsertionAids(KdTree* tree) {
    std::free(tree->cells);
    tree->cells = nullptr;
    tree->cellCapacity = 0;
    tree->walk.length = 0;
    tree->walk.Release();
}

bool qmkd::detail::CellsReady(KdTree* tree) {
    if (tree->cellCapacity >= tree->count) return true;
    // Dropped by a query: made again in one pass in insertion order, parents
    // (always inserted before their children) first.
    auto* cells = static_cast<KdCell*>(std::malloc(std::max<std::size_t>(tree->capacity, 1) * sizeof(KdCell)));
    if (!cells) return false;
    cells[0] = RootCell();
    for (std::size_t i = 0; i < tree->count; ++i) {
        const KdItem& item = tree->items[i];
        if (item.Lower() != kNone) cells[item.Lower()] = ChildCell(cells[i], item, false);
        if (item.Upper() != kNone) cells[item.Upper()] = ChildCell(cells[i], item, true);
    }
    std::free(tree->cells);
    tree->cells = cells;
    tree->cellCapacity = std::max<std::size_t>(tree->capacity, 1);
    return true;
}

KdTree* KdCreate() { return new (std::nothrow) KdTree(); }

void KdFree(KdTree* tree) {
    if (!tree) return;
    KdClear(tree);
    std::free(tree->items);
    std::free(tree->payloads);
    std::free(tree->cells);
    delete tree;
}

void KdClear(KdTree* tree) {
    // Items are plain records in one array: dropping the count releases them
    // all at once; the storage stays for the rebuild that usually follows.
    tree->count = 0;
    tree->walk.length = 0;
    for (int32_t& spot : tree->spots) spot = kNone;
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
    return tree->payloads[i] == payload && std::memcmp(item.point, point, sizeof point) == 0;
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
    // Without memory for the cells the depth stays what it was: more than
    // the deepest item, which only sizes walk stacks larger than needed.
    const bool cells = CellsReady(tree);
    std::size_t depth = cells ? 1 : tree->depth;
    for (std::size_t i = 0; i < keep; ++i) {
        KdItem& item = tree->items[i];
        if (item.Lower() >= limit) item.SetChild(false, kNone);
        if (item.Upper() >= limit) item.SetChild(true, kNone);
        if (cells && tree->cells[i].depth > depth) depth = tree->cells[i].depth;
    }
    tree->count = keep;
    tree->walk.length = 0;
    for (int32_t& spot : tree->spots)
        if (spot >= limit) spot = kNone;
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
KdMemoryUse KdMemory(const KdTree* tree) {
    KdMemoryUse use;
    use.items = tree->capacity * (sizeof(KdItem) + sizeof(void*));
    use.cells = tree->cellCapacity * sizeof(KdCell);
    use.walk = tree->walk.item.capacity * sizeof(int32_t) + tree->walk.split.capacity * sizeof(float) +
               tree->walk.upper.capacity * sizeof(uint8_t);
    use.grid = tree->grid.slots.capacity * sizeof(KdGrid::Slot) + tree->grid.next.capacity * sizeof(int32_t);
    use.layout = LayoutBytes(tree->layout);
    use.header = sizeof(KdTree);
    return use;
}
std::size_t KdStorageBytes(const KdTree* tree) { return KdMemory(tree).Total(); }
std::size_t KdDepth(const KdTree* tree) { return tree->depth; }

namespace {

// The side of an item's split a point goes to: ties (and NaN) go upper.
inline bool GoesUpper(float split, float coordinate) { return !(split > coordinate); }

bool CellHolds(const KdCell& cell, const float point[3]) {
    for (int a = 0; a < kDimension; ++a) {
        if (!std::isfinite(point[a]) || cell.lo[a] > point[a] || !(cell.hi[a] > point[a])) return false;
    }
    return true;
}

// Levels below the start an insertion would take at which it looks up the
// last item made at exactly its point (see KdInsertNear): less than that
// walks quicker than the lookup, which mostly misses the cache.
constexpr std::size_t kSpotReach = 64;

// The slot of a point in the tree's table of last items by exact point.
std::size_t SpotSlot(const float point[3]) {
    uint32_t bits[3];
    std::memcpy(bits, point, sizeof bits);
    return static_cast<std::size_t>(HashPosition(bits[0], bits[1], bits[2]) % kSpotSlots);
}

// Levels of the kept walk compared from the top before the search from the
// bottom takes over: a point far from the last one leaves its walk within
// these (a shuffled lattice of 10^6 nodes makes a tree 75 deep), and reading
// them in order from three plain arrays costs less than a few cells.
constexpr std::size_t kTopLevels = 16;

// An entry of the kept walk whose item's cell holds `point`, as deep as can
// be found cheaply: the walk of `point` from the root passes every entry
// down to that one, so it may start there. First the top levels, compared
// with the splits the walk took, then, for a point that follows them all,
// the deepest entry whose cell holds it: cells nest down a walk, so those
// entries are a leading run, found from the bottom (where the next point of
// a growing grid mostly leaves) by steps that double, then halved back. A
// few cells per insertion whatever the depth, so that points that all
// follow one long chain (many at one spot, or in sorted order) cost as
// little as points of a bushy tree.
std::size_t SharedWalk(const KdTree* tree, const KdWalk& walk, const float point[3]) {
    const std::size_t last = walk.length - 1;
    const float* split = walk.split.data;
    const uint8_t* upper = walk.upper.data;
    const std::size_t top = std::min(last, kTopLevels);
    std::size_t k = 0;
    for (; k < top; ++k)
        if (GoesUpper(split[k], point[k % 3]) != static_cast<bool>(upper[k])) return k;
    if (k == last) return k;
    const int32_t* item = walk.item.data;
    auto holds = [&](std::size_t e) { return CellHolds(tree->cells[item[e]], point); };
    if (holds(last)) return last;
    // Entry `low` holds the point (it followed the walk down to it), entry
    // `high` does not.
    std::size_t low = k;
    std::size_t high = last;
    for (std::size_t step = 1; step < high - low; step *= 2) {
        if (holds(high - step)) {
            low = high - step;
            break;
        }
        high -= step;
    }
    while (high - low > 1) {
        const std::size_t middle = low + (high - low) / 2;
        (holds(middle) ? low : high) = middle;
    }
    return low;
}

template <typename T>
bool Grow(T** data, std::size_t* capacity, std::size_t wanted) {
    if (wanted <= *capacity) return true;
    std::size_t grown = *capacity ? *capacity : 1024;
    while (grown < wanted) grown = GrownCapacity(grown);
    void* block = std::realloc(*data, grown * sizeof(T));
    if (!block) return false;
    *data = static_cast<T*>(block);
    *capacity = grown;
    return true;
}

// Room for `wanted` items and their payloads.
bool GrowItems(KdTree* tree, std::size_t wanted) {
    if (wanted <= tree->capacity) return true;
    std::size_t grown = tree->capacity ? tree->capacity : 1024;
    while (grown < wanted) grown = GrownCapacity(grown);
    void* items = std::realloc(tree->items, grown * sizeof(KdItem));
    if (!items) return false;
    tree->items = static_cast<KdItem*>(items);
    // Should this one fail, the items keep a larger block than the capacity
    // says, which is harmless.
    void* payloads = std::realloc(tree->payloads, grown * sizeof(void*));
    if (!payloads) return false;
    tree->payloads = static_cast<void**>(payloads);
    tree->capacity = grown;
    return true;
}

}  // namespace

Status KdReserve(KdTree* tree, std::size_t count) {
    // Child links are int32 indexes.
    if (count > static_cast<std::size_t>(INT32_MAX)) return Status::kTooLarge;
    if (!CellsReady(tree) || !GrowItems(tree, count) || !Grow(&tree->cells, &tree->cellCapacity, count))
        return Status::kOutOfMemory;
    return Status::kOk;
}

Status KdInsert(KdTree* tree, float x, float y, float z, void* payload) {
    return KdInsertNear(tree, x, y, z, payload, nullptr, nullptr);
}

Status KdInsertNear(KdTree* tree, float x, float y, float z, void* payload, KdCandidates candidates, void* context) {
    if (const Status room = KdReserve(tree, tree->count + 1); room != Status::kOk) return room;
    const float point[3] = {x, y, z};
    const auto index = static_cast<int32_t>(tree->count);
    KdWalk& walk = tree->walk;

    KdCell cell;
    if (tree->count == 0) {
        cell = RootCell();
    } else {
        // An item whose cell holds the point, as deep as the candidates offer:
        // best one with a free slot on the point's side, where the point goes.
        int32_t start = kNone;
        // The item inserted last has no child yet: when its cell holds the
        // point, the point goes right below it, the deepest start there is,
        // and the kept walk (which ends there) finds it at once. Many points
        // at one spot or in sorted order come this way.
        const bool belowLast = walk.length > 0 && walk.item.data[walk.length - 1] == index - 1 &&
                               CellHolds(tree->cells[index - 1], point);
        for (int i = 0; candidates && !belowLast; ++i) {
            int32_t candidate = kNone;
            if (!candidates(context, i, &candidate)) break;
            if (candidate < 0 || candidate >= index || !CellHolds(tree->cells[candidate], point)) continue;
            if (start == kNone || tree->cells[candidate].depth > tree->cells[start].depth) start = candidate;
            const KdItem& item = tree->items[candidate];
            if (item.Child(GoesUpper(item.point[item.Axis()], point[item.Axis()])) == kNone) break;
        }
        // Else start where this walk leaves the last one kept; the levels
        // above are the same. Room for a walk one level deeper than the tree;
        // without it the walk is not kept.
        const bool fromWalk = start == kNone;
        bool keepWalk = fromWalk && walk.Reserve(tree->depth + 1);
        if (fromWalk && !keepWalk) walk.length = 0;
        std::size_t k = 0;
        int32_t at = 0;
        if (!fromWalk) {
            at = start;
            k = tree->cells[start].depth - 1;
        } else if (keepWalk && walk.length > 0) {
            k = SharedWalk(tree, walk, point);
            at = walk.item.data[k];
        }
        // Far above the bottom of a deep tree: the last item made at exactly
        // this point, if remembered, is mostly right above where the point
        // goes (nodes at a few spots taken in turn build one chain per spot,
        // and the kept walk is the other spot's). Starting there loses the
        // levels above it, so the walk is not kept this time.
        if (fromWalk && tree->depth > k + 1 + kSpotReach) {
            const int32_t spot = tree->spots[SpotSlot(point)];
            if (spot != kNone && spot < index && std::memcmp(tree->items[spot].point, point, sizeof point) == 0 &&
                tree->cells[spot].depth > k + 1 && CellHolds(tree->cells[spot], point)) {
                at = spot;
                k = tree->cells[spot].depth - 1;
                keepWalk = false;
                walk.length = 0;
            }
        }
        for (;;) {
            KdItem& item = tree->items[at];
            const int a = item.Axis();
            const bool upper = GoesUpper(item.point[a], point[a]);
            if (keepWalk) {
                walk.item.data[k] = at;
                walk.split.data[k] = item.point[a];
                walk.upper.data[k] = upper;
            }
            ++k;
            const int32_t child = item.Child(upper);
            if (child == kNone) {
                item.SetChild(upper, index);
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
    tree->spots[SpotSlot(point)] = index;
    KdItem& item = tree->items[index];
    item.Make(point, static_cast<int>((cell.depth - 1) % kDimension));
    tree->payloads[index] = payload;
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
    return Status::kOk;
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
        const int a = item.Axis();
        const double split = item.point[a];
        const bool lowerIsNear = q[a] - split <= 0;
        const int32_t near = item.Child(!lowerIsNear);
        const int32_t far = item.Child(lowerIsNear);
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

KdResult* KdNearest(KdTree* tree, const double q[3]) {
    if (!tree->hasBox || tree->count == 0) return nullptr;
    if (!tree->grid.active.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(tree->gridBuild);
        if (!tree->grid.active.load(std::memory_order_relaxed)) {
            DropInsertionAids(tree);
            GridBuild(tree);
            tree->grid.active.store(true, std::memory_order_release);
        }
    }
    int32_t best = kNone;
    double least = 0.0;
    void* payload = nullptr;
    bool decided = false;
    const GridAnswer answer = NearestByGrid(tree, q, &best, &least);
    if (answer == GridAnswer::kSettled) {
        payload = tree->payloads[best];
        decided = true;
    } else if (const KdLayout* layout = LayoutFor(tree)) {
        // With ties the grid knows the least distance and the walk's order
        // picks among the items at it: the layout finds the first one fast.
        // Otherwise the walk on the layout finds the answer itself.
        decided = answer == GridAnswer::kTied ? FirstAtDistance(tree, *layout, q, least, &payload)
                                              : NearestByLayout(tree, *layout, q, &payload);
    }
    if (!decided) {
        best = NearestByWalk(tree, q);
        if (best == kNone) return nullptr;
        payload = tree->payloads[best];
    }
    KdResult* result = NewResult(tree, 1);
    if (result) result->hits[0] = payload;
    return result;
}

KdResult* KdNearestRange(KdTree* tree, const double q[3], double range) {
    if (tree->count > 0)
        if (const KdLayout* layout = LayoutFor(tree)) return RangeByLayout(tree, *layout, q, range);
    std::size_t found = 0;
    if (tree->count > 0) {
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
            const int a = item.Axis();
            const double d = q[a] - static_cast<double>(item.point[a]);
            const int32_t near = item.Child(!(d <= 0));
            const int32_t far = item.Child(d <= 0);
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
    for (std::size_t i = 0; i < found; ++i) result->hits[i] = tree->payloads[t_rangeHits.data[found - 1 - i]];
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

void KdFreeResult(KdResult* result) { std::free(result); }
