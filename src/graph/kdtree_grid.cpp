// The column grid of the nearest query: the items hashed by vertical column,
// to find the least distance from a point without walking the tree's chains.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "graph/column_hash.h"
#include "graph/kdtree_local.h"

namespace qmkd::detail {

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
    return static_cast<std::size_t>(HashColumn(static_cast<uint32_t>(column[0]), static_cast<uint32_t>(column[1])));
}

// The slot of a column: its own, or the free one where it would go.
inline KdGrid::Slot* FindSlot(const KdTree* tree, const int32_t column[2]) {
    const KdGrid& grid = tree->grid;
    for (std::size_t i = ColumnHash(column) & grid.slotMask;; i = (i + 1) & grid.slotMask) {
        KdGrid::Slot& slot = grid.slots.data[i];
        if (slot.head == kNone || (slot.column[0] == column[0] && slot.column[1] == column[1])) return &slot;
    }
}

// `count` free slots, with the columns in use moved over when `keepColumns`.
bool ResizeSlots(KdTree* tree, std::size_t count, bool keepColumns) {
    KdGrid& grid = tree->grid;
    ScratchArray<KdGrid::Slot> old;
    std::swap(old.data, grid.slots.data);
    std::swap(old.capacity, grid.slots.capacity);
    const std::size_t oldCount = old.data && keepColumns ? grid.slotMask + 1 : 0;
    if (!grid.slots.Reserve(count, true)) {
        grid.slotMask = 0;
        return false;
    }
    grid.slotMask = count - 1;
    for (std::size_t i = 0; i < count; ++i) grid.slots.data[i].head = kNone;
    for (std::size_t i = 0; i < oldCount; ++i)
        if (old.data[i].head != kNone) *FindSlot(tree, old.data[i].column) = old.data[i];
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
        ((grid.used + 1) * 2 > grid.slotMask + 1 && !ResizeSlots(tree, (grid.slotMask + 1) * 2, true))) {
        grid.exact = false;
        return;
    }
    KdGrid::Slot* slot = FindSlot(tree, column);
    if (slot->head == kNone) {
        std::memcpy(slot->column, column, sizeof column);
        ++grid.used;
    } else {
        // A column that holds that many already is crowded (counted down
        // its chain, which is no longer than that).
        int32_t count = 0;
        for (int32_t i = slot->head; i != kNone && count <= kMaxColumnItems; i = grid.next.data[i]) ++count;
        if (count >= kMaxColumnItems) grid.exact = false;
    }
    grid.next.data[index] = slot->head;
    slot->head = index;
}

}  // namespace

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
    // Columns are fitted to about two items each, so a table of n slots is
    // mostly less than half full; GridAdd doubles it if not.
    std::size_t slots = 64;
    while (slots < n) slots *= 2;
    if (!grid.next.Reserve(n, true) || !ResizeSlots(tree, slots, false)) {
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

// The nearest item by the grid: the least distance, and the item when that
// alone settles the answer.
GridAnswer NearestByGrid(const KdTree* tree, const double q[3], int32_t* best, double* least) {
    // Column rings searched at most before the walk is left to decide (a
    // point far from every item would need ever more of them).
    constexpr int32_t kMaxRings = 8;
    const KdGrid& grid = tree->grid;
    if (!grid.exact || grid.size == 0.0) return GridAnswer::kUnknown;
    // Rings go round the point's nearest place in the box of the items. An
    // item in an unseen column is then at least the ring's reach from that
    // place, and the point at least its gap from the box on top, on each
    // axis apart: every item lies inside, on the box's side of that place.
    // So a point high above a flat grid, or far off its side, settles within
    // a ring or two.
    double place[3];
    double gapSquared = 0.0;
    for (int a = 0; a < kDimension; ++a) {
        place[a] = q[a];
        double gap = 0.0;
        if (q[a] > tree->boxMax[a]) {
            gap = q[a] - tree->boxMax[a];
            place[a] = tree->boxMax[a];
        } else if (q[a] < tree->boxMin[a]) {
            gap = tree->boxMin[a] - q[a];
            place[a] = tree->boxMin[a];
        }
        gapSquared += gap * gap;
    }
    int32_t centre[2];
    if (!ColumnOf(grid, place, centre)) return GridAnswer::kUnknown;
    double bestDistance = HUGE_VAL;
    int32_t found = kNone;
    int ties = 0;
    auto visit = [&](int32_t dx, int32_t dy) {
        const int32_t column[2] = {centre[0] + dx, centre[1] + dy};
        const KdGrid::Slot* slot = FindSlot(tree, column);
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
        // in x or y, so at least `ring` column widths from the place (less a
        // hair for the rounding of the column coordinates).
        const double reach = (static_cast<double>(ring) - 1e-6) * grid.size;
        if (!(bestDistance < HUGE_VAL)) return GridAnswer::kUnknown;
        if (!(reach * reach + gapSquared > bestDistance * (1.0 + 1e-9))) {
            // Give up at once when the rings left cannot reach that far.
            const double needed = std::sqrt(std::max(0.0, bestDistance - gapSquared)) / grid.size;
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

}  // namespace qmkd::detail
