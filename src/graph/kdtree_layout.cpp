// The tree laid out again for the range walk and the walks of the nearest
// query (see KdLayout in kdtree_local.h).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "graph/kdtree_local.h"

namespace qmkd::detail {

namespace {

using Code = KdLayout::Code;

// Squared distance from the query to a subtree's box, summed as
// SquaredDistance sums it (axis by axis, each term the square of a
// difference no larger than the one to any point inside), so a box is never
// farther than a point it holds, not even by a rounding: its decoded bounds
// hold the points themselves (see FitCodes).
inline double BoxDistance(const KdLayout& layout, const double q[3], const Code lo[3], const Code hi[3]) {
    double sum = 0;
    for (int a = 0; a < kDimension; ++a) {
        const double low = layout.lowOrigin[a] + static_cast<double>(lo[a]) * layout.step[a];
        if (low > q[a]) {
            const double d = low - q[a];
            sum += d * d;
            continue;
        }
        const double high = layout.highOrigin[a] + static_cast<double>(hi[a]) * layout.step[a];
        if (high < q[a]) {
            const double d = high - q[a];
            sum += d * d;
        }
    }
    return sum;
}

inline bool HasNaN(const float p[3]) { return std::isnan(p[0]) || std::isnan(p[1]) || std::isnan(p[2]); }

// Fits the codes to the tree's box: along each axis the codes 1 to
// kLastCode - 1 span it, so that the code below and the code above any
// coordinate in it exist. Along an axis without a finite box every low code
// decodes to -inf and every high one to +inf.
void FitCodes(const KdTree* tree, KdLayout& layout) {
    for (int a = 0; a < kDimension; ++a) {
        const double low = tree->boxMin[a], high = tree->boxMax[a];
        if (!std::isfinite(low) || !std::isfinite(high)) {
            layout.lowOrigin[a] = -HUGE_VAL;
            layout.highOrigin[a] = HUGE_VAL;
            layout.step[a] = 0.0;
            continue;
        }
        double step = (high - low) / (KdLayout::kLastCode - 3);
        if (!(step > 0.0) || !std::isfinite(step)) step = 1.0;
        const double origin = low - step;
        while (origin + (KdLayout::kLastCode - 1) * step < high) step = std::nextafter(step, HUGE_VAL);
        layout.lowOrigin[a] = layout.highOrigin[a] = origin;
        layout.step[a] = step;
    }
}

// The code of a low bound at or below v, one below the tightest such code
// (so that no rounding of the decoding can lift it above v); likewise a high
// bound at or above v. v is a coordinate of a point in the tree's box.
// The first guess is the quotient truncated (it is never negative, so that
// is its floor; no call to floor in a pass over every item); the loops make
// it exact whatever the rounding of the guess.
inline int CodeGuess(double v, double origin, double step) {
    const double t = (v - origin) / step;
    return t > 0.0 ? static_cast<int>(std::min(t, static_cast<double>(KdLayout::kLastCode))) : 0;
}
inline Code LowCode(const KdLayout& layout, int a, double v) {
    if (layout.step[a] == 0.0) return 0;
    const double origin = layout.lowOrigin[a], step = layout.step[a];
    int c = CodeGuess(v, origin, step);
    while (c > 0 && origin + static_cast<double>(c) * step > v) --c;
    return static_cast<Code>(c > 0 ? c - 1 : 0);
}
inline Code HighCode(const KdLayout& layout, int a, double v) {
    if (layout.step[a] == 0.0) return KdLayout::kLastCode;
    const double origin = layout.highOrigin[a], step = layout.step[a];
    int c = CodeGuess(v, origin, step);
    while (c < KdLayout::kLastCode && origin + static_cast<double>(c) * step < v) ++c;
    return static_cast<Code>(c < KdLayout::kLastCode ? c + 1 : KdLayout::kLastCode);
}

// An empty box is out of every query's reach, or at least holds nothing a
// walk could find: lo above hi on each axis.
inline void BoxEmpty(Code lo[3], Code hi[3]) {
    for (int a = 0; a < kDimension; ++a) {
        lo[a] = KdLayout::kLastCode;
        hi[a] = 0;
    }
}
// Points with a NaN coordinate are left out of every box: their distance is
// no number, so no query ever counts them in range or nearer than another.
inline void BoxAddPoint(const KdLayout& layout, Code lo[3], Code hi[3], const float p[3]) {
    if (HasNaN(p)) return;
    for (int a = 0; a < kDimension; ++a) {
        const Code low = LowCode(layout, a, p[a]), high = HighCode(layout, a, p[a]);
        if (low < lo[a]) lo[a] = low;
        if (high > hi[a]) hi[a] = high;
    }
}
inline void BoxAddBox(Code lo[3], Code hi[3], const Code otherLo[3], const Code otherHi[3]) {
    for (int a = 0; a < kDimension; ++a) {
        if (otherLo[a] < lo[a]) lo[a] = otherLo[a];
        if (otherHi[a] > hi[a]) hi[a] = otherHi[a];
    }
}

// Per-thread scratch of the walks, as for the walks of the tree itself.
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
    auto heavyOf = [&](const KdItem& item, std::size_t i) { return item.Child(heavyUpper.data[i] != 0); };
    auto lightOf = [&](const KdItem& item, std::size_t i) { return item.Child(heavyUpper.data[i] == 0); };
    // Children are inserted after their parent, so every pass runs over the
    // items in order (forwards when parents decide, backwards when children
    // do) and reads or writes elsewhere only independent entries: no chain
    // of dependent loads however deep the tree. Backwards first: sizes,
    // heavy children and path lengths.
    for (std::size_t i = n; i-- > 0;) {
        const KdItem& item = items[i];
        const int32_t lower = item.Lower(), upper = item.Upper();
        const int32_t lowerSize = lower != kNone ? size.data[lower] : 0;
        const int32_t upperSize = upper != kNone ? size.data[upper] : 0;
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
    if (placed > KdLayout::kMaxRecords || !layout.records.Reserve(placed, true)) return false;
    FitCodes(tree, layout);
    KdLayout::Record* records = layout.records.data;
    for (std::size_t p = 0; p < placed; ++p) {
        KdLayout::Record& gap = records[p];
        for (float& v : gap.point) v = std::numeric_limits<float>::quiet_NaN();  // in no box
        BoxEmpty(gap.lo, gap.hi);
        gap.link = KdLayout::Record::kNoLight;
        gap.SetPayload(nullptr);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const KdItem& item = items[i];
        KdLayout::Record& record = records[position.data[i]];
        std::memcpy(record.point, item.point, sizeof record.point);
        record.SetPayload(tree->payloads[i]);
        const int32_t light = lightOf(item, i);
        record.link = (light != kNone ? static_cast<uint32_t>(position.data[light]) : KdLayout::Record::kNoLight) |
                      static_cast<uint32_t>(item.Axis()) << 28 | static_cast<uint32_t>(heavyUpper.data[i]) << 30 |
                      static_cast<uint32_t>(heavyOf(item, i) != kNone) << 31;
    }
    // Boxes bottom up: a child's record is complete before its parent's.
    for (std::size_t i = n; i-- > 0;) {
        const KdItem& item = items[i];
        KdLayout::Record& record = records[position.data[i]];
        BoxAddPoint(layout, record.lo, record.hi, record.point);
        for (const int32_t child : {item.Lower(), item.Upper()})
            if (child != kNone)
                BoxAddBox(record.lo, record.hi, records[position.data[child]].lo, records[position.data[child]].hi);
    }
    std::size_t below = placed;  // units of the level below: records, then blocks
    for (int level = 0; level < KdLayout::kLevels; ++level) {
        const std::size_t count = below / KdLayout::kFanOut;
        layout.blockCount[level] = 0;
        if (count == 0) break;
        if (!layout.blocks[level].Reserve(count, true)) return false;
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
                    BoxAddPoint(layout, block.lo[3], block.hi[3], record.point);
                    if (record.Light() != kNone)
                        BoxAddBox(block.lo[record.Axis()], block.hi[record.Axis()], records[record.Light()].lo,
                                  records[record.Light()].hi);
                    const float split = record.point[record.Axis()];
                    // A NaN split sends everything up, and the walk always goes on there.
                    if (record.HeavyUpper() && split > block.upperMax[record.Axis()])
                        block.upperMax[record.Axis()] = split;
                    if (!record.HeavyUpper() && split < block.lowerMin[record.Axis()])
                        block.lowerMin[record.Axis()] = split;
                } else {
                    const KdLayout::Block& part = layout.blocks[level - 1].data[j];
                    if (!part.valid) block.valid = 0;
                    for (int b = 0; b < KdLayout::kBoxes; ++b)
                        BoxAddBox(block.lo[b], block.hi[b], part.lo[b], part.hi[b]);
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

inline bool OutOfReach(const KdLayout& layout, const KdLayout::Block& block, const double q[3], double limit) {
    for (int b = 0; b < KdLayout::kBoxes; ++b)
        if (!(BoxDistance(layout, q, block.lo[b], block.hi[b]) > limit)) return false;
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
        // Blocks of level l span kFanOut^(l+1) records and start at multiples of that.
        const int aligned =
            p == 0 ? kTop : std::min(kTop, __builtin_ctz(static_cast<unsigned>(p)) / KdLayout::kFanOutBits - 1);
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
            if (!block.valid || !OutOfReach(layout, block, q, limit) || (range > 0 && !BlockPasses(block, q, range))) {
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
bool RangeWalk(const KdTree* tree, const KdLayout& layout, const double q[3], double range, std::size_t* found) {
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
        if (BoxDistance(layout, q, records[p].lo, records[p].hi) > rangeSquared) continue;
        int cap = KdLayout::kLevels - 1;
        for (;;) {
            // Blocks start only at multiples of the smallest span.
            if (skip && (p & (KdLayout::kFanOut - 1)) == 0) p = SkipBlocks(layout, p, q, rangeSquared, range, &cap);
            const KdLayout::Record& record = records[p];
            if (SquaredDistance(q, record.point) <= rangeSquared) {
                if (*found == hits.capacity && !hits.Reserve(*found + 1)) return false;
                hits.data[(*found)++] = record.Payload();
            }
            const double d = q[record.Axis()] - static_cast<double>(record.point[record.Axis()]);
            const bool lowerIsNear = d <= 0;
            const int32_t heavy = record.HasHeavy() ? p + 1 : kNone;
            const bool heavyIsNear = record.HeavyUpper() != lowerIsNear;
            const int32_t near = heavyIsNear ? heavy : record.Light();
            const int32_t far = heavyIsNear ? record.Light() : heavy;
            const bool farEntered = far != kNone && std::fabs(d) < range;
            const bool nearIn =
                near != kNone && !(BoxDistance(layout, q, records[near].lo, records[near].hi) > rangeSquared);
            // The far side waits for the whole near side, as on the tree. Its
            // box is tested when its turn comes; meanwhile it is fetched.
            if (farEntered && nearIn) {
                stack.data[top++] = far;
                PrefetchPath(layout, far);
            }
            const bool farIn =
                farEntered && !nearIn && !(BoxDistance(layout, q, records[far].lo, records[far].hi) > rangeSquared);
            const int32_t next = nearIn ? near : farIn ? far : kNone;
            if (next == kNone) break;
            if (next != heavy) cap = KdLayout::kLevels - 1;  // onto a new path
            p = next;
        }
    }
    return true;
}

// The near and far child of record `p` for the query point `q` (the side
// the point lies on, ties to the lower side), kNone where there is none.
void LayoutSides(const KdLayout::Record* records, int32_t p, const double q[3], int32_t* near, int32_t* far) {
    const KdLayout::Record& record = records[p];
    const bool lowerIsNear = q[record.Axis()] - static_cast<double>(record.point[record.Axis()]) <= 0;
    const int32_t heavy = record.HasHeavy() ? p + 1 : kNone;
    const bool heavyIsNear = record.HeavyUpper() != lowerIsNear;
    *near = heavyIsNear ? heavy : record.Light();
    *far = heavyIsNear ? record.Light() : heavy;
}

// The first item at squared distance `least` in the order the nearest walk
// meets items (near side, the item, far side), when no item is nearer and the
// root is not at that distance: the walk's answer among ties. Only subtrees
// and blocks that can hold an item that near are entered. kNone when memory
// runs out (or nothing is at that distance); else its layout position.
int32_t FirstAtDistanceWalk(const KdTree* tree, const KdLayout& layout, const double q[3], double least) {
    ScratchArray<int32_t>& stack = t_layoutStack;  // records whose near side is being visited
    if (!stack.Reserve(tree->depth + 1)) return kNone;
    const KdLayout::Record* records = layout.records.data;
    auto inReach = [&](int32_t p) {
        return p != kNone && !(BoxDistance(layout, q, records[p].lo, records[p].hi) > least);
    };
    std::size_t top = 0;
    int32_t p = 0;
    int cap = KdLayout::kLevels - 1;
    for (;;) {
        // Down the near sides. A subtree out of reach holds nothing at that
        // distance, so whatever the blocks passed over lead to is harmless.
        p = SkipBlocks(layout, p, q, least, 0.0, &cap);
        int32_t near = kNone, far = kNone;
        LayoutSides(records, p, q, &near, &far);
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
            LayoutSides(records, p, q, &near, &far);
            if (inReach(far)) break;
            if (top == 0) return kNone;
            p = stack.data[--top];
        }
        cap = KdLayout::kLevels - 1;
        p = far;
    }
}

// The nearest walk itself on the layout, for points the grid cannot settle:
// the root is the best until an item strictly nearer is met, in the walk's
// order (near side, the item, far side), and only subtrees and blocks that
// can hold one strictly nearer than the best so far are entered. Returns the
// layout position of the answer; kNone when memory runs out.
int32_t NearestWalk(const KdTree* tree, const KdLayout& layout, const double q[3]) {
    ScratchArray<int32_t>& stack = t_layoutStack;  // records whose near side is being visited
    if (!stack.Reserve(tree->depth + 1)) return kNone;
    const KdLayout::Record* records = layout.records.data;
    int32_t best = 0;  // the root's record
    double bestDistance = SquaredDistance(q, records[0].point);
    // Strictly nearer only: a box as far as the best (or no number at all)
    // holds nothing that would replace it.
    auto inReach = [&](int32_t p) {
        return p != kNone && BoxDistance(layout, q, records[p].lo, records[p].hi) < bestDistance;
    };
    std::size_t top = 0;
    int32_t p = 0;
    int cap = KdLayout::kLevels - 1;
    for (;;) {
        // Blocks pass when every box is at least as far as the best.
        p = SkipBlocks(layout, p, q, std::nextafter(bestDistance, -HUGE_VAL), 0.0, &cap);
        int32_t near = kNone, far = kNone;
        LayoutSides(records, p, q, &near, &far);
        if (inReach(near)) {
            stack.data[top++] = p;
            if (far != kNone) PrefetchPath(layout, far);
            if (near != p + 1) cap = KdLayout::kLevels - 1;
            p = near;
            continue;
        }
        for (;;) {
            const double distance = SquaredDistance(q, records[p].point);
            if (distance < bestDistance) {
                bestDistance = distance;
                best = p;
            }
            LayoutSides(records, p, q, &near, &far);
            if (inReach(far)) break;
            if (top == 0) return best;
            p = stack.data[--top];
        }
        cap = KdLayout::kLevels - 1;
        p = far;
    }
}

}  // namespace

// The layout, built if it is missing and the walks since the last edit have
// cost enough; null when the queries are to walk the tree itself.
const KdLayout* LayoutFor(KdTree* tree) {
    KdLayout& layout = tree->layout;
    if (layout.ready.load(std::memory_order_acquire)) return &layout;
    if (layout.walked.load(std::memory_order_relaxed) < tree->count / 4) return nullptr;
    std::lock_guard<std::mutex> lock(tree->gridBuild);
    if (!layout.ready.load(std::memory_order_relaxed)) {
        DropInsertionAids(tree);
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

KdResult* RangeByLayout(KdTree* tree, const KdLayout& layout, const double q[3], double range) {
    std::size_t found = 0;
    if (!RangeWalk(tree, layout, q, range, &found)) return nullptr;
    KdResult* result = NewResult(tree, found);
    if (!result) return nullptr;
    // Each hit went to the front of the list: the last found comes first.
    for (std::size_t i = 0; i < found; ++i) result->hits[i] = t_layoutHits.data[found - 1 - i];
    return result;
}

bool FirstAtDistance(const KdTree* tree, const KdLayout& layout, const double q[3], double least, void** payload) {
    const int32_t at = FirstAtDistanceWalk(tree, layout, q, least);
    if (at == kNone) return false;
    *payload = layout.records.data[at].Payload();
    return true;
}

bool NearestByLayout(const KdTree* tree, const KdLayout& layout, const double q[3], void** payload) {
    const int32_t at = NearestWalk(tree, layout, q);
    if (at == kNone) return false;
    *payload = layout.records.data[at].Payload();
    return true;
}

}  // namespace qmkd::detail
