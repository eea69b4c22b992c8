// Path search: one search corner to corner and batches of random searches on
// open eight-connected grids of 10^4, 10^5 and 10^6 nodes, beside Boost
// Graph's astar_search on the same graph with the same costs and estimates,
// and beside a literal reading of the rules (an unsorted open list scanned on
// every pick, every node reset before each search) on the two smaller sizes,
// and the same search on compact arrays instead of node records.
// Also searches per second on one Nav against four Navs at once on a pool of
// four workers, and nav.Poll over 1000 jobs that have not ended.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/astar_search.hpp>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "base/base_host.h"
#include "graph/nav.h"
#include "jobs/jobs.h"
#include "binding/jobs_script.h"
#include "binding/queued_jobs.h"
#include "../tests/support/pool_calls.h"
#include "pathfinding/search.h"
#include "boost_estimate.h"
#include "search_lattice.h"

namespace {

using bench::Grid;
using bench::LatticeSlot;
using bench::OpenGrid;
using bench::PositionDistance;
using bench::PositionEstimate;
using bench::RandomPairs;

// ------------------------------------------------------------------ the module's search

void RunModule(benchmark::State& state, int side, int heuristic, bool random) {
    OpenGrid& grid = Grid(side);
    // The query carries only the two nodes, so the heuristic is set on the Nav itself before the
    // first search.
    grid.nav->heuristic = heuristic;
    // The corner run is a single pair, the first and last node: {0, 9999} on the grid of side 100.
    const auto pairs = random ? RandomPairs(1000, grid.Count()) : std::vector<std::pair<int, int>>{{0, grid.Count() - 1}};
    std::size_t reached = 0;
    for (auto _ : state) {
        // Set back to zero on each iteration, so the counter shows the path nodes of one pass over
        // the pairs and not a sum that grows with the iteration count.
        reached = 0;
        for (const auto& [a, b] : pairs) {
            // Each search gets a new result, so building and destroying it is part of the measured
            // time.
            PathResult job;
            ExecuteFindPath(grid.nav, PathQuery{grid.nav->nodes[a], grid.nav->nodes[b]}, &job);
            reached += job.path.Count();
            benchmark::DoNotOptimize(job.found);
        }
    }
    state.counters["path nodes"] = static_cast<double>(reached);
    // kIsRate divides the total number of searches by the run's time, which makes single corner
    // runs and batches of 1000 comparable.
    state.counters["searches/s"] = benchmark::Counter(static_cast<double>(state.iterations() * pairs.size()),
                                                      benchmark::Counter::kIsRate);
    benchmark::DoNotOptimize(reached);
}

// ------------------------------------------------------------------ compact arrays
//
// The same search (the quick open list's rules: pick by (scoreF, first
// entry), an equal cost keeps the known route) over plain arrays indexed by
// node number: positions, eight neighbour numbers and 24 bytes of search
// state per node, as a design that keeps the graph out of the node records
// would have them. It answers what such a data model would gain.

struct CompactSearch {
    // Valid only while its stamp equals the search's current stamp. Otherwise it is left over from
    // an earlier search and must go through Touch before it is read.
    struct State {
        float f, g;
        // The node's index in the heap, or -1 when it is not there. Place keeps it right, which
        // lets Run find an open node's item without scanning.
        int32_t heap;
        uint32_t stamp;
        // The node this one was reached from, -1 for the start. Run follows it backwards to count
        // the path.
        int32_t came;
        // The entry number from when the node was first opened. Later improvements leave it alone,
        // and it breaks ties between equal f.
        uint32_t first;
    };
    // The key packs both sort fields into one integer, the ordered bits of f above and
    // State::first below, so one comparison settles the pick order.
    struct Item {
        uint64_t key;
        int32_t node;
    };
    std::vector<Vector> pos;
    std::vector<int32_t> links;  // 8 per node, -1 for none
    std::vector<State> state;
    std::vector<uint8_t> flags;  // 1 open, 2 closed
    std::vector<Item> heap;
    // Run raises this before it touches anything, so the zero stamps of the freshly sized state
    // array already count as stale in the first search.
    uint32_t stamp = 0;

    // Copies positions and links once, so later changes to the Nav are not seen here. Positions
    // are stored by index in nav->nodes but links by node id, so the two numberings must agree.
    explicit CompactSearch(const OpenGrid& grid) {
        const std::size_t n = static_cast<std::size_t>(grid.Count());
        pos.resize(n);
        links.assign(n * 8, -1);
        state.resize(n);
        flags.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const Node* node = grid.nav->nodes[i];
            pos[i] = node->pos;
            for (int d = 0; d < 8; ++d)
                if (node->connections[d]) links[i * 8 + static_cast<std::size_t>(d)] = node->connections[d]->id;
        }
    }
    // Maps a float to an unsigned integer with the same order. Adding 0.0f turns -0 into +0, so
    // the two compare equal. Positive values get the top bit set and negative ones have all bits
    // flipped: -1.0f (0xBF800000) becomes 0x407FFFFF, 0 becomes 0x80000000 and 1.0f (0x3F800000)
    // becomes 0xBF800000.
    static uint32_t Bits(float v) {
        const uint32_t b = std::bit_cast<uint32_t>(v + 0.0f);
        return (b & 0x80000000u) ? ~b : b | 0x80000000u;
    }
    float Distance(int a, int b) const {
        return PositionDistance(pos[static_cast<std::size_t>(a)], pos[static_cast<std::size_t>(b)]);
    }
    float Estimate(int heuristic, int a, int e) const {
        return PositionEstimate(heuristic, pos[static_cast<std::size_t>(a)], pos[static_cast<std::size_t>(e)]);
    }
    // Resets a node the first time the current search meets it, so a search pays only for the
    // nodes it reaches. It must run before the node's state or flags are read.
    void Touch(int i) {
        State& s = state[static_cast<std::size_t>(i)];
        if (s.stamp == stamp) return;
        s = State{0, 0, -1, stamp, -1, 0};
        flags[static_cast<std::size_t>(i)] = 0;
    }
    // Every write of an item into its heap slot goes through here, because State::heap has to
    // change along with it.
    void Place(std::size_t at, const Item& item) {
        heap[at] = item;
        state[static_cast<std::size_t>(item.node)].heap = static_cast<int32_t>(at);
    }
    // Treats slot at as a hole: larger parents move down into it and the item is written once at
    // the end. The heap is four-way, so the children of 0 are 1 to 4, those of 1 are 5 to 8, and
    // the parent of 7 is (7 - 1) / 4 = 1.
    void SiftUp(std::size_t at, Item item) {
        while (at > 0) {
            const std::size_t parent = (at - 1) / 4;
            if (heap[parent].key <= item.key) break;
            Place(at, heap[parent]);
            at = parent;
        }
        Place(at, item);
    }
    // The reverse of SiftUp: the smallest child moves up into the hole until no child is smaller
    // than the item. What slot at held before is overwritten, so the caller passes the item by
    // value.
    void SiftDown(std::size_t at, Item item) {
        const std::size_t count = heap.size();
        for (;;) {
            const std::size_t first = at * 4 + 1;
            if (first >= count) break;
            std::size_t best = first;
            // The last parent may have fewer than four children. With 7 items, slot 1 has only 5
            // and 6, and the limit stops the scan there.
            for (std::size_t c = first + 1; c < std::min(first + 4, count); ++c)
                if (heap[c].key < heap[best].key) best = c;
            if (item.key <= heap[best].key) break;
            Place(at, heap[best]);
            at = best;
        }
        Place(at, item);
    }
    // Path length in nodes, 0 for none.
    std::size_t Run(int start, int end, int heuristic) {
        // A new stamp makes every node's state stale at once, without a pass over the arrays.
        ++stamp;
        heap.clear();
        uint32_t entries = 0;
        Touch(start);
        // Touch left g at 0, so the start's f is the estimate alone.
        state[static_cast<std::size_t>(start)].f = Estimate(heuristic, start, end);
        state[static_cast<std::size_t>(start)].first = entries++;
        flags[static_cast<std::size_t>(start)] = 1;
        // An empty item makes room. SiftUp then fills the slot without reading it.
        heap.push_back({});
        // The low half of the key is zero, which matches the start's entry number 0.
        SiftUp(0, {static_cast<uint64_t>(Bits(state[static_cast<std::size_t>(start)].f)) << 32, start});
        while (!heap.empty()) {
            const int current = heap[0].node;
            // The search ends when the goal is picked, not when it is first reached, so a cheaper
            // route found while it waits in the heap still replaces the first one.
            if (current == end) {
                std::size_t length = 0;
                // Counts both ends: a route from start over one node to end gives 3. The walk
                // stops at the start, whose came is -1.
                for (int at = end; at >= 0; at = state[static_cast<std::size_t>(at)].came) ++length;
                return length;
            }
            state[static_cast<std::size_t>(current)].heap = -1;
            // The last item is copied before the pop and sifted down from the root, which fills
            // the hole left by the picked node. If the heap held one item, that was the picked
            // node itself and nothing goes back.
            const Item last = heap.back();
            heap.pop_back();
            if (!heap.empty()) SiftDown(0, last);
            // The closed bit joins the open bit, so the flags become 3. A closed node is skipped
            // below and never opened again in this search.
            flags[static_cast<std::size_t>(current)] |= 2;
            const int32_t* near = &links[static_cast<std::size_t>(current) * 8];
            // Asks for the neighbours' state ahead of the loop that reads it, since neighbours by
            // link may lie far apart in the array. This is only a hint and does not change the
            // result.
            for (int d = 0; d < 8; ++d)
                if (near[d] >= 0) __builtin_prefetch(&state[static_cast<std::size_t>(near[d])]);
            const float currentG = state[static_cast<std::size_t>(current)].g;
            for (int d = 0; d < 8; ++d) {
                const int next = near[d];
                if (next < 0) continue;
                Touch(next);
                const auto at = static_cast<std::size_t>(next);
                if (flags[at] & 2) continue;
                const float g = Distance(next, current) + currentG;
                // The open bit has to be tested first: a node just reset by Touch has g 0, which
                // would otherwise look cheaper than any new route and shut the node out.
                if ((flags[at] & 1) && state[at].g <= g) continue;
                State& s = state[at];
                s.came = current;
                s.g = g;
                s.f = Estimate(heuristic, next, end) + g;
                // The counter moves on every entry, but an improved node keeps its first number.
                // If the start's three neighbours get 1, 2 and 3 and one of them is then improved,
                // the next new node gets 5. No two nodes share a number, so their keys differ even
                // when f is equal.
                if (!(flags[at] & 1)) s.first = entries;
                ++entries;
                flags[at] |= 1;
                // With f 2.0 and entry number 3 the key is 0xC000000000000003: the ordered bits of
                // 2.0 above, the 3 below.
                const uint64_t key = static_cast<uint64_t>(Bits(s.f)) << 32 | s.first;
                if (s.heap >= 0) {
                    Item item = heap[static_cast<std::size_t>(s.heap)];
                    // The estimate is the same as before and g is smaller, so the key normally
                    // falls. Rounding can leave f unchanged; then the key is equal and SiftDown
                    // writes the item back where it was.
                    const bool lower = key < item.key;
                    item.key = key;
                    if (lower)
                        SiftUp(static_cast<std::size_t>(s.heap), item);
                    else
                        SiftDown(static_cast<std::size_t>(s.heap), item);
                } else {
                    heap.push_back({});
                    SiftUp(heap.size() - 1, {key, next});
                }
            }
        }
        // The heap ran empty before the goal was picked, so no route leads to it.
        return 0;
    }
};

void RunCompact(benchmark::State& state, int side, int heuristic, bool random) {
    OpenGrid& grid = Grid(side);
    // Kept between calls, so the grid is copied once per size and outside the timed loop, however
    // often the library calls this function.
    static std::unique_ptr<CompactSearch> searches[3];
    const int slot = LatticeSlot(side);
    if (!searches[slot]) searches[slot] = std::make_unique<CompactSearch>(grid);
    CompactSearch& search = *searches[slot];
    const auto pairs = random ? RandomPairs(1000, grid.Count()) : std::vector<std::pair<int, int>>{{0, grid.Count() - 1}};
    std::size_t pathNodes = 0;
    for (auto _ : state) {
        pathNodes = 0;
        // Run would return 1 when start and end are the same node, so such a pair is counted as 0
        // here without a search.
        for (const auto& [a, b] : pairs) pathNodes += a == b ? 0 : search.Run(a, b, heuristic);
    }
    state.counters["searches/s"] = benchmark::Counter(static_cast<double>(state.iterations() * pairs.size()),
                                                      benchmark::Counter::kIsRate);
    state.counters["path nodes"] = static_cast<double>(pathNodes);
}

// ------------------------------------------------------------------ literal rules

struct LiteralSearch {
    Nav* nav;
    // May hold the same node more than once, since each improvement appends it again.
    GrowableArray<Node*> open;
    // The search fields of each node, by id, as the literal search keeps them.
    struct Fields {
        float scoreF = 0;
        float scoreG = 0;
        bool open = false;
        bool closed = false;
    };
    std::vector<Fields> fields;

    float Estimate(int heuristic, const Node* a, const Node* e) { return PositionEstimate(heuristic, a->pos, e->pos); }
    // Relies on node ids running from 0 to Count() - 1, the size Run gives the array.
    Fields& Of(const Node* n) { return fields[static_cast<std::size_t>(n->id)]; }

    bool Run(Node* start, Node* end, int heuristic) {
        fields.assign(nav->nodes.Count(), Fields{});
        open.RemoveAll();
        open.AddToTail(start);
        Of(start).open = true;
        Of(start).scoreF = Estimate(heuristic, start, end);
        for (;;) {
            Node* current = nullptr;
            std::size_t at = 0;
            // The strict comparison keeps the earliest entry among equal scores, the same order
            // the compact search gets from its entry numbers.
            for (std::size_t i = 0; i < open.Count(); ++i)
                if (!current || Of(open[i]).scoreF < Of(current).scoreF) current = open[i], at = i;
            // Nothing is left to pick, so the goal cannot be reached.
            if (!current) return false;
            if (current == end) return true;
            Of(current).closed = true;
            open.Remove(at);  // the first entry of the lowest node is the one found
            for (int d = 0; d < 8; ++d) {
                Node* n = current->connections[d];
                if (!n || Of(n).closed || n->disabled) continue;
                const float g = NodeDistance(n, current) + Of(current).scoreG;
                // The stored cost counts only once the node is open; before that it is the zero
                // from the reset.
                if (Of(n).open && Of(n).scoreG <= g) continue;
                Of(n).open = true;
                // An open node that gets cheaper is listed twice, and one entry stays after the
                // node is closed. Picking that entry later changes nothing: the node's cost is
                // still the same, so every neighbour is closed, disabled or already open at no
                // higher cost.
                open.AddToTail(n);
                Of(n).scoreG = g;
                Of(n).scoreF = Estimate(heuristic, n, end) + g;
            }
        }
    }
};

void RunLiteral(benchmark::State& state, int side, int heuristic, bool random) {
    OpenGrid& grid = Grid(side);
    LiteralSearch search{grid.nav, {}, {}};
    // Batches are 100 pairs here instead of 1000. The rate is worked out from pairs.size(), so it
    // can still be set beside the others.
    const auto pairs = random ? RandomPairs(100, grid.Count()) : std::vector<std::pair<int, int>>{{0, grid.Count() - 1}};
    for (auto _ : state)
        for (const auto& [a, b] : pairs) benchmark::DoNotOptimize(search.Run(grid.nav->nodes[a], grid.nav->nodes[b], heuristic));
    state.counters["searches/s"] = benchmark::Counter(static_cast<double>(state.iterations() * pairs.size()),
                                                      benchmark::Counter::kIsRate);
}

// ------------------------------------------------------------------ Boost Graph

using BoostGraph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                         boost::property<boost::edge_weight_t, float>>;
using BoostVertex = boost::graph_traits<BoostGraph>::vertex_descriptor;

struct BoostGrid {
    BoostGraph graph;
    std::vector<Vector> positions;
    std::vector<BoostVertex> predecessors;
    std::vector<float> distances, costs;
    std::vector<boost::default_color_type> colors;
    // All vertices are made up front and are plain numbers under vecS, so node ids serve directly
    // as vertex descriptors.
    explicit BoostGrid(const OpenGrid& grid) : graph(static_cast<std::size_t>(grid.Count())) {
        for (const Node* n : grid.nav->nodes) {
            positions.push_back(n->pos);
            // The graph is directed, so each node adds its own outgoing links. The step costs are
            // worked out once here and stored as edge weights, which the search then reads.
            for (int d = 0; d < 8; ++d)
                if (const Node* m = n->connections[d]) boost::add_edge(n->id, m->id, NodeDistance(n, m), graph);
        }
        // The property maps write through iterators by vertex number and do not grow the vectors,
        // so these need their full size before the first search.
        predecessors.resize(positions.size());
        distances.resize(positions.size());
        costs.resize(positions.size());
        colors.resize(positions.size());
    }
};

// Builds the graph on the first call for a size and returns the same one afterwards, so its
// working arrays are reused from search to search.
BoostGrid& Boost(int side) {
    static std::unique_ptr<BoostGrid> grids[3];
    const int slot = LatticeSlot(side);
    if (!grids[slot]) grids[slot] = std::make_unique<BoostGrid>(Grid(side));
    return *grids[slot];
}

// Thrown to leave astar_search at the goal, as the algorithm has no early return of its own.
struct FoundGoal {};

class GoalVisitor : public boost::default_astar_visitor {
public:
    explicit GoalVisitor(BoostVertex goal) : goal_(goal) {}
    // Called when a vertex is taken from the queue, so the search stops at the same point as the
    // others: when the goal is picked, not when it is first seen.
    void examine_vertex(BoostVertex u, const BoostGraph&) {
        if (u == goal_) throw FoundGoal();
    }

private:
    BoostVertex goal_;
};

using Estimate = bench::BoostEstimate<BoostGraph>;

void RunBoost(benchmark::State& state, int side, int heuristic, bool random) {
    BoostGrid& grid = Boost(side);
    const auto pairs = random ? RandomPairs(1000, Grid(side).Count()) : std::vector<std::pair<int, int>>{{0, Grid(side).Count() - 1}};
    auto index = boost::get(boost::vertex_index, grid.graph);
    for (auto _ : state) {
        for (const auto& [a, b] : pairs) {
            bool found = false;
            try {
                // Distances hold the cost from the start and costs the rank with the estimate
                // added. No weight map is passed, so the weights stored on the edges are used.
                boost::astar_search(
                    grid.graph, static_cast<BoostVertex>(a), Estimate(&grid.positions, static_cast<BoostVertex>(b), heuristic),
                    boost::predecessor_map(boost::make_iterator_property_map(grid.predecessors.begin(), index))
                        .distance_map(boost::make_iterator_property_map(grid.distances.begin(), index))
                        .rank_map(boost::make_iterator_property_map(grid.costs.begin(), index))
                        .color_map(boost::make_iterator_property_map(grid.colors.begin(), index))
                        .visitor(GoalVisitor(static_cast<BoostVertex>(b)))
                        .distance_compare(std::less<float>())
                        .distance_combine(std::plus<float>())
                        .distance_inf(std::numeric_limits<float>::infinity())
                        .distance_zero(0.0f));
            } catch (const FoundGoal&) {
                // If astar_search returns without the exception, the goal was not reached and
                // found stays false.
                found = true;
            }
            // astar_search sets every vertex up before it starts, as each
            // search must start clean.
            benchmark::DoNotOptimize(found);
        }
    }
    state.counters["searches/s"] = benchmark::Counter(static_cast<double>(state.iterations() * pairs.size()),
                                                      benchmark::Counter::kIsRate);
}

void Register() {
    struct Size {
        const char* name;
        int side;
    };
    // Side 316 gives 99856 nodes, close to 10^5. The static arrays in RunCompact and Boost have
    // three places chosen by LatticeSlot, so another side needs room there too.
    const Size sizes[] = {{"1e4", 100}, {"1e5", 316}, {"1e6", 1000}};
    const std::pair<const char*, int> heuristics[] = {
        {"euclidean", HEURISTIC_EUCLIDEAN}, {"manhattan", HEURISTIC_MANHATTAN}, {"uniform", HEURISTIC_CUSTOM}};
    for (const Size& size : sizes) {
        for (const auto& [hname, h] : heuristics) {
            for (bool random : {false, true}) {
                // Uniform cost (no estimate) reaches most of the grid: corner to corner only.
                if (h == HEURISTIC_CUSTOM && random) continue;
                // Gives names such as Search/module/1e5/euclidean/random1000, where the part after
                // the method's name is the same for the module, compact and Boost runs.
                const std::string suffix = std::string("/") + size.name + "/" + hname + (random ? "/random1000" : "/corner");
                const int side = size.side, heuristic = h;
                // The lambdas run after Register has returned, so they capture side, heuristic and
                // random by value.
                benchmark::RegisterBenchmark(("Search/module" + suffix).c_str(),
                                             [=](benchmark::State& s) { RunModule(s, side, heuristic, random); })
                    ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark(("Search/compact" + suffix).c_str(),
                                             [=](benchmark::State& s) { RunCompact(s, side, heuristic, random); })
                    ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark(("Search/boost" + suffix).c_str(),
                                             [=](benchmark::State& s) { RunBoost(s, side, heuristic, random); })
                    ->Unit(benchmark::kMillisecond);
                if (side < 1000) {
                    // The name is built apart from the suffix because the literal batch has 100
                    // pairs, not 1000.
                    const std::string literal =
                        std::string("Search/literal/") + size.name + "/" + hname + (random ? "/random100" : "/corner");
                    benchmark::RegisterBenchmark(literal.c_str(),
                                                 [=](benchmark::State& s) { RunLiteral(s, side, heuristic, random); })
                        ->Unit(benchmark::kMillisecond);
                }
            }
        }
    }
}

// ------------------------------------------------------------------ jobs on the pool

// Four path jobs kept in flight on a pool of four workers: each slot queues
// its next search as soon as its last one has ended. With one Nav the four
// take turns on its lock; with four Navs each slot has a Nav of its own.
// Arguments: Navs, grid side.
void BM_ConcurrentNavs(benchmark::State& state) {
    const int navs = static_cast<int>(state.range(0));
    const int side = static_cast<int>(state.range(1));
    constexpr int kSlots = 4;
    // Built directly and not taken from Grid, so each entry is a separate grid with its own Nav.
    // They are locals and outlive the pool, which is destroyed before this function returns.
    std::vector<std::unique_ptr<OpenGrid>> copies;
    for (int i = 0; i < navs; ++i) copies.push_back(std::make_unique<OpenGrid>(side));
    ThreadPool* pool = CreateThreadPool();
    PoolStartParams params{};
    params.threadCount = kSlots;
    StartPool(pool, &params);
    const auto pairs = RandomPairs(1024, copies[0]->Count());
    for (auto& copy : copies) {
        copy->nav->threadPool = pool;
        copy->nav->heuristic = HEURISTIC_EUCLIDEAN;
    }
    // Both run on across iterations: next walks through the 1024 pairs and wraps around, done
    // counts every finished search for the rate.
    std::size_t next = 0, done = 0;
    auto queue = [&](int slot) {
        // With one Nav every slot maps to copy 0; with four, slot k maps to copy k.
        Nav* nav = copies[static_cast<std::size_t>(slot % navs)]->nav;
        const auto& pair = pairs[next++ % pairs.size()];
        // QueuePathJob receives only the Nav and the job, so the pair is handed over in the Nav's
        // fields and must be set before the call.
        nav->startNode = nav->nodes[pair.first];
        nav->endNode = nav->nodes[pair.second];
        // Owned by this benchmark: the loop below deletes it once its job has ended.
        auto* info = new PathJob();
        QueuePathJob(nav, info);
        return static_cast<JobInfo_t*>(info);
    };
    constexpr int kPerIteration = 256;
    for (auto _ : state) {
        JobInfo_t* slots[kSlots];
        int queued = 0;
        for (int k = 0; k < kSlots; ++k, ++queued) slots[k] = queue(k);
        // Running counts the slots that still hold a job. The loop polls them without sleeping
        // until all 256 searches of the iteration have ended.
        for (int running = kSlots; running > 0;) {
            for (int k = 0; k < kSlots; ++k) {
                JobInfo_t* info = slots[k];
                if (!info) continue;
                if (!JobHasEnded(info)) continue;
                delete info;
                ++done;
                // A freed slot is refilled until 256 searches have been queued. After that each
                // slot goes null as its job ends, and the fourth null ends the iteration.
                if (queued < kPerIteration) {
                    slots[k] = queue(k);
                    ++queued;
                } else {
                    slots[k] = nullptr;
                    --running;
                }
            }
        }
    }
    // No job is pending here, since each iteration waits for all of its own. The pool is stopped
    // before it is destroyed.
    StopPool(pool, -1);
    DestroyThreadPool(pool);
    state.counters["searches/s"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
}
// Real time sets the rate, because the searches run on the pool's workers and the calling thread's
// CPU time would leave them out.
BENCHMARK(BM_ConcurrentNavs)
    ->ArgNames({"navs", "side"})
    ->Args({1, 100})
    ->Args({4, 100})
    ->Args({1, 316})
    ->Args({4, 316})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();


// nav.Poll over 1000 records whose jobs have not ended: a status read each,
// and no allocation (counted by the engine allocator).
void BM_PollPending(benchmark::State& state) {
    ThreadPool* pool = CreateThreadPool();
    PoolStartParams params{};
    params.threadCount = 1;
    StartPool(pool, &params);
    // Stays false through the whole timed loop. It lives on this stack frame and its address goes
    // to FileHeldJobs, so the pool must be stopped before the function returns.
    std::atomic<bool> release{false};
    PoolJob* blocker = FileHeldJobs(pool, &release, 1000);
    // Read after the pool and the jobs are set up, so their allocations are not counted.
    const int64_t before = GetAllocatorStats().totalAllocations;
    for (auto _ : state) NavLib_Poll(nullptr);  // no job has ended: the host is never asked for
    // The total over all iterations and not an average, so a single allocation in any poll would
    // show.
    state.counters["allocations"] = static_cast<double>(GetAllocatorStats().totalAllocations - before);
    // Set before StopPool, so the held work is let go before the pool is asked to stop.
    release = true;
    StopPool(pool, -1);
    // The polls left these records in the list, so they are freed here. The job is released first,
    // because its pointer is read from the record.
    for (JobInfo_t* info : g_jobList) {
        ReleaseJob(info->job);
        delete info;
    }
    // The entries now point to deleted records, so the global list is emptied before anything else
    // can read it.
    g_jobList.RemoveAll();
    ReleaseJob(blocker);
    DestroyThreadPool(pool);
}
BENCHMARK(BM_PollPending)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Adds the path search runs before the library is told to run. The two BENCHMARK lines above
    // have already registered theirs during static initialisation.
    Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
