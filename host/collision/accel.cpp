// Acceleration structures over the brushes: a bounding volume tree for every
// trace, and a grid of vertical columns for vertical lines, which are most of
// the traces the navigation module casts (its ground probes).
//
// The tree is built top-down with the surface area heuristic over binned
// brush centres; leaves hold a few brushes, and the brushes (with their
// planes) are re-stored in leaf order so that a leaf reads one run of memory.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "collision_local.h"

namespace qmcol::detail {
namespace {

constexpr int kBins = 16;
constexpr uint32_t kMaxLeafBrushes = 4;
constexpr int kMaxHeuristicDepth = 40;
// Column cells (wu) start this small; the size doubles while the grid would
// need too many cells or entries.
constexpr float kMinColumnCell = 32.0f;
constexpr std::size_t kMaxColumnCells = std::size_t{1} << 18;

struct Box {
    float mins[3] = {1e30f, 1e30f, 1e30f};
    float maxs[3] = {-1e30f, -1e30f, -1e30f};
    void Grow(const float lo[3], const float hi[3]) {
        for (int a = 0; a < 3; ++a) {
            mins[a] = std::min(mins[a], lo[a]);
            maxs[a] = std::max(maxs[a], hi[a]);
        }
    }
    float HalfArea() const {
        if (mins[0] > maxs[0]) return 0;
        const float dx = maxs[0] - mins[0], dy = maxs[1] - mins[1], dz = maxs[2] - mins[2];
        return dx * dy + dy * dz + dz * dx;
    }
};

struct Builder {
    const std::vector<BrushRec>& brushes;
    std::vector<uint32_t> order;
    std::vector<float> centres;  // 3 per brush
    std::vector<BvhNode> nodes;

    uint32_t Build(uint32_t first, uint32_t count, int depth) {
        const uint32_t index = static_cast<uint32_t>(nodes.size());
        nodes.push_back({});
        Box bounds, centreBounds;
        for (uint32_t i = first; i < first + count; ++i) {
            const BrushRec& b = brushes[order[i]];
            bounds.Grow(b.mins, b.maxs);
            const float* c = &centres[order[i] * 3];
            centreBounds.Grow(c, c);
        }
        auto makeLeaf = [&] {
            BvhNode& n = nodes[index];
            std::memcpy(n.mins, bounds.mins, sizeof n.mins);
            std::memcpy(n.maxs, bounds.maxs, sizeof n.maxs);
            n.firstOrRight = first;
            n.count = count;
            return index;
        };
        if (count <= 2) return makeLeaf();
        if (depth >= kMaxHeuristicDepth) {
            // The heuristic can peel one brush at a time off skewed input;
            // from here on split at the median so the depth stays logarithmic.
            int axis = 0;
            for (int a = 1; a < 3; ++a)
                if (centreBounds.maxs[a] - centreBounds.mins[a] > centreBounds.maxs[axis] - centreBounds.mins[axis])
                    axis = a;
            uint32_t* begin = order.data() + first;
            std::nth_element(begin, begin + count / 2, begin + count, [&](uint32_t a, uint32_t b) {
                return centres[a * 3 + axis] < centres[b * 3 + axis];
            });
            Finish(index, bounds, first, count / 2, count, depth);
            return index;
        }

        int bestAxis = -1, bestSplit = 0;
        float bestCost = 1e30f;
        for (int axis = 0; axis < 3; ++axis) {
            const float lo = centreBounds.mins[axis], hi = centreBounds.maxs[axis];
            if (hi - lo < 1e-4f) continue;
            const float scale = kBins / (hi - lo);
            Box binBox[kBins];
            uint32_t binCount[kBins] = {};
            for (uint32_t i = first; i < first + count; ++i) {
                const int bin = std::min(kBins - 1, static_cast<int>((centres[order[i] * 3 + axis] - lo) * scale));
                binBox[bin].Grow(brushes[order[i]].mins, brushes[order[i]].maxs);
                ++binCount[bin];
            }
            float rightArea[kBins];
            uint32_t rightCount[kBins];
            Box acc;
            uint32_t n = 0;
            for (int b = kBins - 1; b > 0; --b) {
                acc.Grow(binBox[b].mins, binBox[b].maxs);
                n += binCount[b];
                rightArea[b] = acc.HalfArea();
                rightCount[b] = n;
            }
            acc = Box{};
            n = 0;
            for (int b = 0; b < kBins - 1; ++b) {
                acc.Grow(binBox[b].mins, binBox[b].maxs);
                n += binCount[b];
                if (n == 0 || rightCount[b + 1] == 0) continue;
                const float cost = acc.HalfArea() * n + rightArea[b + 1] * rightCount[b + 1];
                if (cost < bestCost) {
                    bestCost = cost;
                    bestAxis = axis;
                    bestSplit = b;
                }
            }
        }
        // A node costs about one brush test; split only when it pays.
        const float leafCost = bounds.HalfArea() * count;
        if (bestAxis < 0) return MedianOrLeaf(index, first, count, bounds, depth, makeLeaf);
        if (count <= kMaxLeafBrushes && bestCost + bounds.HalfArea() >= leafCost) return makeLeaf();

        const float lo = centreBounds.mins[bestAxis];
        const float scale = kBins / (centreBounds.maxs[bestAxis] - lo);
        uint32_t* begin = order.data() + first;
        uint32_t* middle = std::partition(begin, begin + count, [&](uint32_t brush) {
            return std::min(kBins - 1, static_cast<int>((centres[brush * 3 + bestAxis] - lo) * scale)) <= bestSplit;
        });
        const uint32_t leftCount = static_cast<uint32_t>(middle - begin);
        if (leftCount == 0 || leftCount == count) return MedianOrLeaf(index, first, count, bounds, depth, makeLeaf);
        Finish(index, bounds, first, leftCount, count, depth);
        return index;
    }

    template <typename MakeLeaf>
    uint32_t MedianOrLeaf(uint32_t index, uint32_t first, uint32_t count, const Box& bounds, int depth,
                          MakeLeaf makeLeaf) {
        if (count <= kMaxLeafBrushes) return makeLeaf();
        // Brushes with (nearly) the same centre: split the run in half so
        // leaves stay small whatever the heuristic made of it.
        Finish(index, bounds, first, count / 2, count, depth);
        return index;
    }

    void Finish(uint32_t index, const Box& bounds, uint32_t first, uint32_t leftCount, uint32_t count, int depth) {
        Build(first, leftCount, depth + 1);
        const uint32_t right = Build(first + leftCount, count - leftCount, depth + 1);
        BvhNode& n = nodes[index];
        std::memcpy(n.mins, bounds.mins, sizeof n.mins);
        std::memcpy(n.maxs, bounds.maxs, sizeof n.maxs);
        n.firstOrRight = right;
        n.count = 0;
    }
};

void BuildColumns(Geometry* g) {
    ColumnGrid grid;
    const uint32_t n = g->indexedBrushes;
    if (n == 0) {
        g->columns = ColumnGrid{};
        return;
    }
    float lo[2] = {1e30f, 1e30f}, hi[2] = {-1e30f, -1e30f};
    for (uint32_t i = 0; i < n; ++i) {
        for (int a = 0; a < 2; ++a) {
            lo[a] = std::min(lo[a], g->brushes[i].mins[a] - kBoundsSlack);
            hi[a] = std::max(hi[a], g->brushes[i].maxs[a] + kBoundsSlack);
        }
    }
    auto cellRange = [&](const BrushRec& b, float size, int cellsX, int cellsY, int r[4]) {
        r[0] = std::clamp(static_cast<int>((b.mins[0] - kBoundsSlack - lo[0]) / size), 0, cellsX - 1);
        r[1] = std::clamp(static_cast<int>((b.mins[1] - kBoundsSlack - lo[1]) / size), 0, cellsY - 1);
        r[2] = std::clamp(static_cast<int>((b.maxs[0] + kBoundsSlack - lo[0]) / size), 0, cellsX - 1);
        r[3] = std::clamp(static_cast<int>((b.maxs[1] + kBoundsSlack - lo[1]) / size), 0, cellsY - 1);
    };
    // Entries grow with the square of the inverse cell size for big brushes;
    // allow a generous multiple of the brush count before coarsening.
    const std::size_t entryBudget = std::size_t{16} * n + (std::size_t{1} << 16);
    float size = kMinColumnCell;
    int cellsX = 0, cellsY = 0;
    for (;;) {
        cellsX = std::max(1, static_cast<int>(std::ceil((hi[0] - lo[0]) / size)));
        cellsY = std::max(1, static_cast<int>(std::ceil((hi[1] - lo[1]) / size)));
        if (static_cast<std::size_t>(cellsX) * cellsY <= kMaxColumnCells) {
            std::size_t entries = 0;
            for (uint32_t i = 0; i < n; ++i) {
                int r[4];
                cellRange(g->brushes[i], size, cellsX, cellsY, r);
                entries += static_cast<std::size_t>(r[2] - r[0] + 1) * (r[3] - r[1] + 1);
            }
            if (entries <= entryBudget) break;
        }
        size *= 2;
    }
    grid.originX = lo[0];
    grid.originY = lo[1];
    grid.cellSize = size;
    grid.inverseCellSize = 1.0f / size;
    grid.cellsX = cellsX;
    grid.cellsY = cellsY;
    const std::size_t cells = static_cast<std::size_t>(cellsX) * cellsY;
    grid.cellStart.assign(cells + 1, 0);
    for (uint32_t i = 0; i < n; ++i) {
        int r[4];
        cellRange(g->brushes[i], size, cellsX, cellsY, r);
        for (int y = r[1]; y <= r[3]; ++y)
            for (int x = r[0]; x <= r[2]; ++x) ++grid.cellStart[static_cast<std::size_t>(y) * cellsX + x + 1];
    }
    for (std::size_t c = 0; c < cells; ++c) grid.cellStart[c + 1] += grid.cellStart[c];
    grid.entries.resize(grid.cellStart[cells]);
    std::vector<uint32_t> fill(grid.cellStart.begin(), grid.cellStart.end() - 1);
    for (uint32_t i = 0; i < n; ++i) {
        const BrushRec& b = g->brushes[i];
        int r[4];
        cellRange(b, size, cellsX, cellsY, r);
        const ColumnEntry e{b.mins[0], b.mins[1], b.maxs[0], b.maxs[1], b.mins[2], b.maxs[2], i};
        for (int y = r[1]; y <= r[3]; ++y)
            for (int x = r[0]; x <= r[2]; ++x) grid.entries[fill[static_cast<std::size_t>(y) * cellsX + x]++] = e;
    }
    for (std::size_t c = 0; c < cells; ++c) {
        std::sort(grid.entries.begin() + grid.cellStart[c], grid.entries.begin() + grid.cellStart[c + 1],
                  [](const ColumnEntry& a, const ColumnEntry& b) {
                      return a.maxZ != b.maxZ ? a.maxZ > b.maxZ : a.brush < b.brush;
                  });
    }
    g->columns = std::move(grid);
}

// Builds a tree over brushes [begin, end) and re-stores them in its leaf
// order; leaves name absolute brush indices. With `restorePlanes` the
// planes are re-stored in the same order too (only for the whole world:
// the plane store is shared).
std::vector<BvhNode> BuildTree(Geometry* g, uint32_t begin, uint32_t end, bool restorePlanes) {
    const uint32_t n = end - begin;
    if (n == 0) return {};
    const std::vector<BrushRec> range(g->brushes.begin() + begin, g->brushes.begin() + end);
    Builder builder{range, {}, {}, {}};
    builder.order.resize(n);
    std::iota(builder.order.begin(), builder.order.end(), 0u);
    builder.centres.resize(std::size_t{n} * 3);
    for (uint32_t i = 0; i < n; ++i)
        for (int a = 0; a < 3; ++a) builder.centres[i * 3 + a] = 0.5f * (range[i].mins[a] + range[i].maxs[a]);
    builder.nodes.reserve(std::size_t{n} * 2);
    builder.Build(0, n, 0);
    for (BvhNode& node : builder.nodes)
        if (node.count != 0) node.firstOrRight += begin;

    if (restorePlanes) {
        std::vector<PlaneRec> planes;
        planes.reserve(g->planes.size());
        for (uint32_t i = 0; i < n; ++i) {
            BrushRec b = range[builder.order[i]];
            const uint32_t first = static_cast<uint32_t>(planes.size());
            planes.insert(planes.end(), g->planes.begin() + b.firstPlane,
                          g->planes.begin() + b.firstPlane + b.numPlanes);
            b.firstPlane = first;
            g->brushes[begin + i] = b;
        }
        g->planes = std::move(planes);
    } else {
        for (uint32_t i = 0; i < n; ++i) g->brushes[begin + i] = range[builder.order[i]];
    }
    builder.nodes.shrink_to_fit();
    return std::move(builder.nodes);
}

}  // namespace

void BuildAcceleration(Geometry* g) {
    const uint32_t n = static_cast<uint32_t>(g->brushes.size());
    g->tail.clear();
    g->brushes.shrink_to_fit();  // a loaded map keeps only what it holds
    g->nodes = BuildTree(g, 0, n, true);
    g->indexedBrushes = n;
    g->looseBrushes = n;
    BuildColumns(g);
}

void UpdateAcceleration(Geometry* g) {
    const uint32_t n = static_cast<uint32_t>(g->brushes.size());
    if (n - g->looseBrushes < kLooseBrushes) return;
    // The loose brushes become the newest level; then, like carries in a
    // binary counter, levels no larger than the one after them are merged.
    g->tail.push_back({g->looseBrushes, n - g->looseBrushes, BuildTree(g, g->looseBrushes, n, false)});
    g->looseBrushes = n;
    while (g->tail.size() >= 2 && g->tail[g->tail.size() - 2].count <= g->tail.back().count) {
        const uint32_t first = g->tail[g->tail.size() - 2].first;
        g->tail.pop_back();
        g->tail.pop_back();
        g->tail.push_back({first, n - first, BuildTree(g, first, n, false)});
    }
    // Once the levels outgrow the main tree, everything is built afresh
    // (column grid included), so all rebuilds together stay O(n log n).
    if (n - g->indexedBrushes > g->indexedBrushes) BuildAcceleration(g);
}

}  // namespace qmcol::detail
