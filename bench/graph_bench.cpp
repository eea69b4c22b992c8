// Navigation graph benchmarks.
//
// Grids are square lattices of grid size 64 on flat ground, placed the way
// generation places them: a depth-first walk from the centre that tries the
// four straight directions in order from the cursor node, adds (or reuses) the
// neighbour with AddNode and follows it, and steps back to the parent when
// every direction has been tried. That order makes the long chains in the k-d
// tree that the queries must cope with.
//
// Reported per benchmark: time per operation; for AddNode the node rate
// (items_per_second) gives the cost per node.
// Counters: `kd_depth` (deepest tree item), `bytes_per_node` (node record with
// the allocator's header, node array slot, position index, and everything the
// k-d tree holds: items and cells, and on the query benchmarks also the column
// grid and the walk layout that the first queries build).
#include <benchmark/benchmark.h>

#include <nanoflann.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "../tests/support/test_services.h"
#include "graph/kdtree.h"
#include "graph/nav.h"
#include "graph/position_index.h"
#include "../tests/support/depth_first_lattice.h"

namespace {

constexpr int32_t kGrid = 64;
const Vector kUp(0, 0, 1);

// AddNode without the k-d tree insertion: the reuse lookup, the append (which
// keeps the position index) and the linking, to show their share apart.
Node* AddNodeWithoutTree(Nav* nav, const Vector& position, const Vector& normal, int direction, Node* parent) {
    Node* node = GetNode(nav, position);
    const bool created = node == nullptr;
    if (created) {
        node = ConstructNode(nav->nodePool, position, normal, parent);
        AppendNode(nav, node);
    }
    if (parent) {
        parent->connections[direction] = node;
        node->connections[OppositeDirection(direction)] = parent;
        node->scannedDirections = static_cast<uint8_t>(node->scannedDirections | (1u << OppositeDirection(direction)));
    }
    if (created && parent) nav->currentNode = node;
    return node;
}

// The depth-first placement of a side x side lattice around the origin.
void PlaceDepthFirst(Nav* nav, int side, support::PlaceFunction place = AddNode) {
    support::PlaceDepthFirst(nav, side, kGrid, 0.0f, place);
}

struct NavDeleter {
    void operator()(Nav* nav) const { FreeNav(nav); }
};
using NavPtr = std::unique_ptr<Nav, NavDeleter>;

NavPtr MakeGrid(int side) {
    NavPtr nav(ConstructNav(kGrid, TestServices()));
    PlaceDepthFirst(nav.get(), side);
    return nav;
}

int SideFor(int64_t nodes) { return static_cast<int>(std::lround(std::sqrt(static_cast<double>(nodes)))); }

// One 10^6-node grid shared by the query benchmarks (built once: placing it
// is itself a benchmark below).
Nav* MillionGrid() {
    static NavPtr grid = MakeGrid(1000);
    return grid.get();
}

double BytesPerNode(const Nav* nav) {
    const double n = static_cast<double>(nav->nodes.Count());
    // new Node: the record rounded up to 16 plus glibc's 8-byte chunk header.
    const double record = static_cast<double>((sizeof(Node) + 8 + 15) / 16 * 16);
    return record + sizeof(Node*) + static_cast<double>(nav->positionIndex->StorageBytes()) / n +
           static_cast<double>(KdStorageBytes(nav->kdTree)) / n;
}

// Query points spread over the grid, off the lattice.
std::vector<Vector> QueryPoints(std::size_t count, float extent) {
    std::mt19937 random(99);
    std::uniform_real_distribution<float> coordinate(-extent / 2, extent / 2);
    std::vector<Vector> points;
    for (std::size_t i = 0; i < count; ++i) points.emplace_back(coordinate(random), coordinate(random), coordinate(random) / 64);
    return points;
}

// ------------------------------------------------------------------ nanoflann adaptor
struct NodeCloud {
    std::vector<float> xyz;
    std::size_t kdtree_get_point_count() const { return xyz.size() / 3; }
    float kdtree_get_pt(std::size_t i, std::size_t dim) const { return xyz[i * 3 + dim]; }
    template <class Box>
    bool kdtree_get_bbox(Box&) const {
        return false;
    }
};
using ReferenceTree =
    nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, NodeCloud>, NodeCloud, 3, uint32_t>;

struct Reference {
    NodeCloud cloud;
    std::unique_ptr<ReferenceTree> tree;
};

Reference& MillionReference() {
    static Reference reference = [] {
        Reference r;
        for (Node* node : MillionGrid()->nodes) {
            r.cloud.xyz.push_back(node->pos.x);
            r.cloud.xyz.push_back(node->pos.y);
            r.cloud.xyz.push_back(node->pos.z);
        }
        r.tree = std::make_unique<ReferenceTree>(3, r.cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
        return r;
    }();
    return reference;
}

constexpr float kMillionExtent = 1000.0f * kGrid;

// ------------------------------------------------------------------ benchmarks

void BM_AddNodeLattice(benchmark::State& state) {
    const int side = SideFor(state.range(0));
    std::size_t nodes = 0, depth = 0;
    double bytes = 0;
    for (auto _ : state) {
        NavPtr nav = MakeGrid(side);
        nodes = nav->nodes.Count();
        depth = KdDepth(nav->kdTree);
        bytes = BytesPerNode(nav.get());
        state.PauseTiming();
        nav.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(nodes));
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["kd_depth"] = static_cast<double>(depth);
    state.counters["bytes_per_node"] = bytes;
}
BENCHMARK(BM_AddNodeLattice)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The same placement without the tree: what stays of AddNode's cost.
void BM_PlaceWithoutTree(benchmark::State& state) {
    const int side = SideFor(state.range(0));
    std::size_t nodes = 0;
    for (auto _ : state) {
        NavPtr nav(ConstructNav(kGrid, TestServices()));
        PlaceDepthFirst(nav.get(), side, AddNodeWithoutTree);
        nodes = nav->nodes.Count();
        state.PauseTiming();
        nav.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(nodes));
}
BENCHMARK(BM_PlaceWithoutTree)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// AddNode over the lattice in a random order, without parents: the tree is
// then shallow, and the whole of AddNode stays flat.
void BM_AddNodeShuffled(benchmark::State& state) {
    const int side = SideFor(state.range(0));
    std::vector<Vector> places;
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j)
            places.emplace_back(static_cast<float>((i - side / 2) * kGrid), static_cast<float>((j - side / 2) * kGrid), 0);
    std::shuffle(places.begin(), places.end(), std::mt19937(11));
    std::size_t depth = 0;
    for (auto _ : state) {
        NavPtr nav(ConstructNav(kGrid, TestServices()));
        for (const Vector& p : places) AddNode(nav.get(), p, kUp, NORTH, nullptr);
        depth = KdDepth(nav->kdTree);
        state.PauseTiming();
        nav.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(places.size()));
    state.counters["kd_depth"] = static_cast<double>(depth);
}
BENCHMARK(BM_AddNodeShuffled)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// 4096 points each within the reuse tolerance of a random node of the grid.
std::vector<Vector> QueriesNearNodes(const Nav* nav) {
    std::mt19937 random(5);
    std::vector<Vector> queries;
    for (int i = 0; i < 4096; ++i) {
        const Node* node = nav->nodes[random() % nav->nodes.Count()];
        queries.emplace_back(node->pos.x + 20, node->pos.y - 20, node->pos.z + 5);
    }
    return queries;
}

// The literal scan that defines GetNode, for comparison (10^4 nodes only).
void BM_GetNodeScan(benchmark::State& state) {
    NavPtr nav = MakeGrid(SideFor(state.range(0)));
    const std::vector<Vector> queries = QueriesNearNodes(nav.get());
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(GetNodeByScan(nav.get(), queries[i++ & 4095]));
}
BENCHMARK(BM_GetNodeScan)->Arg(10000);

// The reuse test alone on the same lattices: an AddNode that finds its node.
void BM_GetNodeHit(benchmark::State& state) {
    const int side = SideFor(state.range(0));
    NavPtr nav = MakeGrid(side);
    const std::vector<Vector> queries = QueriesNearNodes(nav.get());
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(GetNode(nav.get(), queries[i++ & 4095]));
}
BENCHMARK(BM_GetNodeHit)->Arg(10000)->Arg(100000)->Arg(1000000);

void BM_GetNodeMillion(benchmark::State& state) {
    Nav* nav = MillionGrid();
    const std::vector<Vector> queries = QueryPoints(4096, kMillionExtent);
    std::size_t i = 0, found = 0;
    for (auto _ : state) found += GetNode(nav, queries[i++ & 4095]) != nullptr;
    benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_GetNodeMillion);

// Where a script asks for the closest node: 0 anywhere over the grid (up to
// 500 wu above or below it), 1 where a character stands (within half a grid
// step of a node across, up to 72 wu above it), 2 exactly between two nodes
// on the floor (ties, which the tree's visiting order decides), 3 far off the
// grid's side (half to one and a half grid widths beyond an edge, where the
// column lookup gives up).
std::vector<Vector> ClosestQueries(Nav* nav, int64_t kind) {
    if (kind == 0) return QueryPoints(4096, kMillionExtent);
    std::mt19937 random(17);
    if (kind == 3) {
        std::vector<Vector> queries = QueryPoints(4096, kMillionExtent);
        for (std::size_t i = 0; i < queries.size(); ++i) {
            const float beyond = 1.0f + std::fabs(queries[i].x) / kMillionExtent * 2;  // 1-2 widths from the centre
            const float out = (i % 2 ? 1.0f : -1.0f) * kMillionExtent * beyond;
            (i % 4 < 2 ? queries[i].x : queries[i].y) = out;
        }
        return queries;
    }
    if (kind == 2) {
        std::vector<Vector> queries;
        for (int i = 0; i < 4096; ++i) {
            const Node* node = nav->nodes[random() % nav->nodes.Count()];
            const float half = kGrid / 2.0f;
            queries.emplace_back(node->pos.x + (i % 2 ? half : 0.0f), node->pos.y + (i % 2 ? 0.0f : half), node->pos.z);
        }
        return queries;
    }
    std::uniform_real_distribution<float> across(-kGrid / 2.0f, kGrid / 2.0f), up(0.0f, 72.0f);
    std::vector<Vector> queries;
    for (int i = 0; i < 4096; ++i) {
        const Node* node = nav->nodes[random() % nav->nodes.Count()];
        queries.emplace_back(node->pos.x + across(random), node->pos.y + across(random), node->pos.z + up(random));
    }
    return queries;
}

void BM_GetClosestNode(benchmark::State& state) {
    Nav* nav = MillionGrid();
    const std::vector<Vector> queries = ClosestQueries(nav, state.range(0));
    std::size_t i = 0;
    for (auto _ : state) {
        const Vector& q = queries[i++ & 4095];
        const double point[3] = {q.x, q.y, q.z};
        KdResult* result = KdNearest(nav->kdTree, point);
        benchmark::DoNotOptimize(KdResultPayload(result));
        KdFreeResult(result);
    }
    state.counters["kd_depth"] = static_cast<double>(KdDepth(nav->kdTree));
    state.counters["bytes_per_node"] = BytesPerNode(nav);
}
BENCHMARK(BM_GetClosestNode)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

void BM_NanoflannClosest(benchmark::State& state) {
    Reference& reference = MillionReference();
    const std::vector<Vector> queries = ClosestQueries(MillionGrid(), state.range(0));
    std::size_t i = 0;
    for (auto _ : state) {
        const Vector& q = queries[i++ & 4095];
        const float point[3] = {q.x, q.y, q.z};
        uint32_t index = 0;
        float distance = 0;
        nanoflann::KNNResultSet<float, uint32_t> result(1);
        result.init(&index, &distance);
        reference.tree->findNeighbors(result, point, nanoflann::SearchParams());
        benchmark::DoNotOptimize(index);
    }
}
BENCHMARK(BM_NanoflannClosest)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

void BM_GetNearestNodes(benchmark::State& state) {
    Nav* nav = MillionGrid();
    const std::vector<Vector> queries = QueryPoints(4096, kMillionExtent);
    const double radius = static_cast<double>(state.range(0)) * kGrid;
    std::size_t i = 0, hits = 0;
    for (auto _ : state) {
        const Vector& q = queries[i++ & 4095];
        const double point[3] = {q.x, q.y, q.z};
        KdResult* result = KdNearestRange(nav->kdTree, point, radius);
        hits += KdResultSize(result);
        KdFreeResult(result);
    }
    state.counters["hits_per_query"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
    state.counters["bytes_per_node"] = BytesPerNode(nav);
}
BENCHMARK(BM_GetNearestNodes)->Arg(1)->Arg(3)->Arg(10);

void BM_NanoflannRadius(benchmark::State& state) {
    Reference& reference = MillionReference();
    const std::vector<Vector> queries = QueryPoints(4096, kMillionExtent);
    // nanoflann's L2 adaptor takes the squared radius.
    const float steps = static_cast<float>(state.range(0));
    const float radiusSquared = steps * steps * kGrid * kGrid;
    std::vector<std::pair<uint32_t, float>> found;
    nanoflann::SearchParams unsorted(32, 0, false);
    std::size_t i = 0, hits = 0;
    for (auto _ : state) {
        const Vector& q = queries[i++ & 4095];
        const float point[3] = {q.x, q.y, q.z};
        found.clear();
        hits += reference.tree->radiusSearch(point, radiusSquared, found, unsorted);
    }
    state.counters["hits_per_query"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_NanoflannRadius)->Arg(1)->Arg(3)->Arg(10);

// The first queries on a freshly placed grid: the nearest query builds the
// column grid, the range query the layout its walks use. Both are built once
// per grid (and again after edits), not per query.
void BM_FirstQueries(benchmark::State& state) {
    const int side = SideFor(state.range(0));
    const double point[3] = {100, 100, 0};
    for (auto _ : state) {
        state.PauseTiming();
        NavPtr nav = MakeGrid(side);
        state.ResumeTiming();
        KdFreeResult(KdNearest(nav->kdTree, point));
        KdFreeResult(KdNearestRange(nav->kdTree, point, 3.0 * kGrid));
        state.PauseTiming();
        nav.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstQueries)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// What each structure of a depth-first lattice holds, in bytes per node of
// real allocated capacity: placed (stage 0), after the first nearest query
// (1, which builds the column grid) and after a range query as well (2,
// which builds the walk layout). Counters: `record` (the pool's blocks of
// node records), `slot` (the `nodes` array), `position_index`, the k-d
// tree's `kd_items`, `kd_cells`, `kd_walk`, `kd_grid`, `kd_layout`, and
// `spatial` and `total` (every structure, without and with record and slot).
void BM_Memory(benchmark::State& state) {
    const int side = SideFor(state.range(0));
    const int64_t stage = state.range(1);
    NavPtr nav;
    for (auto _ : state) {
        state.PauseTiming();
        nav.reset();
        state.ResumeTiming();
        nav = MakeGrid(side);
        const double point[3] = {100, 100, 0};
        if (stage >= 1) KdFreeResult(KdNearest(nav->kdTree, point));
        if (stage >= 2) KdFreeResult(KdNearestRange(nav->kdTree, point, 3.0 * kGrid));
    }
    const double n = static_cast<double>(nav->nodes.Count());
    const KdMemoryUse tree = KdMemory(nav->kdTree);
    const double record = static_cast<double>(nav->nodePool.Capacity() * sizeof(Node)) / n;
    const double slot = static_cast<double>(nav->nodes.Capacity() * sizeof(Node*)) / n;
    const double index = static_cast<double>(nav->positionIndex->StorageBytes()) / n;
    const double spatial = index + static_cast<double>(tree.Total()) / n;
    state.counters["nodes"] = n;
    state.counters["record"] = record;
    state.counters["slot"] = slot;
    state.counters["position_index"] = index;
    state.counters["kd_items"] = static_cast<double>(tree.items) / n;
    state.counters["kd_cells"] = static_cast<double>(tree.cells) / n;
    state.counters["kd_walk"] = static_cast<double>(tree.walk) / n;
    state.counters["kd_grid"] = static_cast<double>(tree.grid) / n;
    state.counters["kd_layout"] = static_cast<double>(tree.layout) / n;
    state.counters["spatial"] = spatial;
    state.counters["total"] = record + slot + spatial;
}
BENCHMARK(BM_Memory)
    ->ArgsProduct({{10000, 100000, 1000000}, {0, 1, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The first AddNode after the first queries of a placed grid: the query
// that built the column grid freed the cells insertion starts from, so this
// one edit makes them again for every node (once; the edits after it cost
// what AddNode costs).
void BM_FirstEditAfterQueries(benchmark::State& state) {
    const int side = SideFor(state.range(0));
    const double point[3] = {100, 100, 0};
    for (auto _ : state) {
        state.PauseTiming();
        NavPtr nav = MakeGrid(side);
        KdFreeResult(KdNearest(nav->kdTree, point));
        const float beyond = static_cast<float>(side * kGrid);
        state.ResumeTiming();
        AddNode(nav.get(), Vector(beyond, beyond, 0), kUp, NORTH, nullptr);
        state.PauseTiming();
        nav.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstEditAfterQueries)->Arg(100000)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_RemoveNode(benchmark::State& state) {
    const int side = SideFor(state.range(0));
    NavPtr nav = MakeGrid(side);
    std::mt19937 random(3);
    for (auto _ : state) {
        Node* node = nav->nodes[random() % nav->nodes.Count()];
        RemoveNode(nav.get(), node);
        state.PauseTiming();
        // Put a node back so that every removal works on the same count.
        const Vector place = node->pos;
        AddNode(nav.get(), place, kUp, NORTH, nullptr);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RemoveNode)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// RemoveNode of the first node (every later one renumbered and put back into
// the tree) of a lattice made as a script makes one with CreateNode: row by
// row, no parents, no links, so the tree's rebuild has no linked neighbour
// to start an insertion from. Reference: the same insertions into an empty
// tree (what Load's rebuild does for such a grid).
NavPtr RowLattice(int side) {
    NavPtr nav(ConstructNav(kGrid, TestServices()));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            AddNode(nav.get(), Vector(static_cast<float>(x * kGrid), static_cast<float>(y * kGrid), 0), kUp, NORTH, nullptr);
    nav->generated = true;
    return nav;
}

void BM_RemoveFirstNodeUnlinked(benchmark::State& state) {
    const int side = SideFor(state.range(0));
    NavPtr nav = RowLattice(side);
    for (auto _ : state) {
        Node* node = nav->nodes[0];
        RemoveNode(nav.get(), node);
        state.PauseTiming();
        AddNode(nav.get(), node->pos, kUp, NORTH, nullptr);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RemoveFirstNodeUnlinked)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// fromRoot: every insertion walks from the root (KdInsert), as Load's
// rebuild did for a grid without links; else each starts near a grid
// neighbour as Load's and RemoveNode's rebuilds do (InsertIntoTreeNear).
void RebuildTreeUnlinked(benchmark::State& state, bool fromRoot) {
    const int side = SideFor(state.range(0));
    NavPtr nav = RowLattice(side);
    for (auto _ : state) {
        KdClear(nav->kdTree);
        for (std::size_t i = 0; i < nav->nodes.Count(); ++i) {
            Node* n = nav->nodes[i];
            if (fromRoot) {
                KdInsert(nav->kdTree, n->pos.x, n->pos.y, n->pos.z, n);
            } else {
                InsertIntoTreeNear(nav.get(), i);
            }
        }
    }
    state.counters["kd_depth"] = static_cast<double>(KdDepth(nav->kdTree));
}
void BM_RebuildTreeUnlinked(benchmark::State& state) { RebuildTreeUnlinked(state, false); }
void BM_RebuildTreeUnlinkedFromRoot(benchmark::State& state) { RebuildTreeUnlinked(state, true); }
BENCHMARK(BM_RebuildTreeUnlinkedFromRoot)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RebuildTreeUnlinked)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Nodes that all land on one chain of the k-d tree, as a hostile script or
// file can place them: `n` CreateNode calls on one point of a grid whose
// size 0 matches no node (so each call makes a new one), and `n` points in
// sorted order (each one beyond the last on every axis).
void BM_CreateNodeOneSpot(benchmark::State& state) {
    const auto count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        NavPtr nav(ConstructNav(0, TestServices()));
        for (int i = 0; i < count; ++i) AddNode(nav.get(), Vector(5, 5, 5), kUp, NORTH, nullptr);
        benchmark::DoNotOptimize(nav->nodes.Count());
        state.PauseTiming();
        nav.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_CreateNodeOneSpot)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);

void BM_CreateNodeSorted(benchmark::State& state) {
    const auto count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        NavPtr nav(ConstructNav(kGrid, TestServices()));
        for (int i = 0; i < count; ++i) {
            const float at = static_cast<float>(i) * kGrid;
            AddNode(nav.get(), Vector(at, at, at), kUp, NORTH, nullptr);
        }
        benchmark::DoNotOptimize(nav->nodes.Count());
        state.PauseTiming();
        nav.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_CreateNodeSorted)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
