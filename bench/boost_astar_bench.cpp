// The module's path search beside Boost Graph's A* on the 10^6-node open
// lattice (bench/search_lattice.h), with Boost set up as a user who cares
// about its speed would set it up:
// - the graph is a compressed_sparse_row_graph (out-edges of a vertex in one
//   run of memory) with each edge's cost stored on it, the module's float
//   distance;
// - its maps (colour, distance, rank, predecessor) are plain vectors
//   indexed by vertex number, set up once;
// - each search is astar_search_no_init, and before it only the vertices
//   the previous search discovered (recorded by the visitor) are put back to
//   white and infinite, instead of all 10^6 as astar_search does;
// - the visitor stops the search when the goal is examined, as the module
//   stops when it takes the end off its open set.
// "boost-own-heap" is the same search with the heap places kept in a
// vector of their own between searches: astar_search_no_init makes a fresh
// growable vector for them on every call, which grows to the highest vertex
// number the search files (up to 8 MB cleared per search here).
//
// Both sides use the module's estimates and edge costs, so both order their
// work alike. Before timing, every pair is searched once by each and the
// costs of the paths found compared (the sum of the edge costs along each
// path, in path order); a pair whose costs differ fails the benchmark.
//
// One benchmark per case runs the module, then Boost, then Boost with its
// own heap places over the same pairs in each iteration, so the three stand
// side by side under the same load. Counters (minimum over iterations):
// module_ms, boost_ms, boost_own_heap_ms (time for all searches of the
// case in one iteration),
// ratio = module_ms / boost_ms, ratio_own_heap = module_ms /
// boost_own_heap_ms, searches (per iteration), checked (pairs compared),
// path_cost (sum over the pairs compared, the same on both sides).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/graph/astar_search.hpp>
#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "graph/nav.h"
#include "graph/nav_lock.h"
#include "pathfinding/search.h"
#include "pathfinding/search_state.h"
#include "boost_estimate.h"
#include "search_lattice.h"

namespace {

using bench::Grid;
using bench::OpenGrid;
using bench::PositionEstimate;
using bench::RandomPairs;

// ------------------------------------------------------------------ the module's side
//
// The module is called in these two functions only.

/// One search of the Nav from node `a` to node `b`, as a path job runs it:
/// the Nav held shared, a search state taken from the Nav's spares, the
/// request run, the state handed to the Nav as its scores; the path is not
/// collected (Boost's side leaves its predecessors as they are too).
bool ModuleSearch(Nav* nav, int a, int b) {
    NavSearchLock lock(nav);
    std::unique_ptr<SearchState> state = TakeSearchState(nav);
    SearchRequest request;
    request.start = nav->nodes[static_cast<std::size_t>(a)];
    request.end = nav->nodes[static_cast<std::size_t>(b)];
    const bool found = RunSearchRequest(nav, request, *state) == Status::kOk;
    PublishSearchState(nav, NextScoreOrder(nav), std::move(state));
    return found;
}

/// The cost of the path the module finds from `a` to `b` (edge costs summed
/// from the start), -1 when it finds none.
double ModulePathCost(Nav* nav, int a, int b) {
    PathResult job;
    ExecuteFindPath(nav, PathQuery{nav->nodes[static_cast<std::size_t>(a)], nav->nodes[static_cast<std::size_t>(b)]}, &job);
    if (!job.found) return -1;
    float cost = 0;
    for (std::size_t k = 1; k < job.path.Count(); ++k) cost = NodeDistance(job.path[k], job.path[k - 1]) + cost;
    return cost;
}

// ------------------------------------------------------------------ Boost's side

struct EdgeCost {
    float cost;
};
using Graph = boost::compressed_sparse_row_graph<boost::directedS, boost::no_property, EdgeCost>;
using Vertex = boost::graph_traits<Graph>::vertex_descriptor;
constexpr float kInfinity = std::numeric_limits<float>::infinity();

struct FoundGoal {};

/// Stops at the goal and records every vertex the search discovers: those
/// are the only ones whose maps it changed.
class TouchingVisitor : public boost::default_astar_visitor {
public:
    TouchingVisitor(Vertex goal, std::vector<Vertex>* touched) : goal_(goal), touched_(touched) {}
    void discover_vertex(Vertex u, const Graph&) { touched_->push_back(u); }
    void examine_vertex(Vertex u, const Graph&) {
        if (u == goal_) throw FoundGoal();
    }

private:
    Vertex goal_;
    std::vector<Vertex>* touched_;
};

using Estimate = bench::BoostEstimate<Graph>;

class BoostLattice {
public:
    explicit BoostLattice(const OpenGrid& grid) {
        const std::size_t n = static_cast<std::size_t>(grid.Count());
        std::vector<std::pair<Vertex, Vertex>> edges;
        std::vector<EdgeCost> costs;
        for (const Node* node : grid.nav->nodes) {
            positions_.push_back(node->pos);
            // The module's slot order, so that equal candidates come in the
            // same order on both sides.
            for (int d = 0; d < 8; ++d)
                if (const Node* next = node->connections[d]) {
                    edges.emplace_back(static_cast<Vertex>(node->id), static_cast<Vertex>(next->id));
                    costs.push_back({NodeDistance(node, next)});
                }
        }
        graph_ = Graph(boost::edges_are_sorted, edges.begin(), edges.end(), costs.begin(), n);
        colors_.assign(n, boost::white_color);
        distances_.assign(n, kInfinity);
        ranks_.assign(n, kInfinity);
        predecessors_.resize(n);
        for (std::size_t v = 0; v < n; ++v) predecessors_[v] = v;
        heapPlaces_.assign(n, 0);
    }

    /// astar_search_no_init from `a` to `b`; true when `b` was reached.
    bool Search(int a, int b, int heuristic) { return Run(a, b, heuristic, false); }
    /// The same search, its heap places kept in a vector of this object's.
    bool SearchOwnHeap(int a, int b, int heuristic) { return Run(a, b, heuristic, true); }
    /// The distance the last search gave `v`.
    float Distance(int v) const { return distances_[static_cast<std::size_t>(v)]; }

private:
    bool Run(int a, int b, int heuristic, bool ownHeap) {
        // Only what the last search discovered needs setting back.
        for (Vertex v : touched_) {
            colors_[v] = boost::white_color;
            distances_[v] = kInfinity;
            ranks_[v] = kInfinity;
            predecessors_[v] = v;
        }
        touched_.clear();
        const auto start = static_cast<Vertex>(a), goal = static_cast<Vertex>(b);
        const Estimate estimate(&positions_, goal, heuristic);
        distances_[start] = 0;
        ranks_[start] = estimate(start);
        const auto index = boost::get(boost::vertex_index, graph_);
        auto predecessors = boost::make_iterator_property_map(predecessors_.data(), index);
        auto ranks = boost::make_iterator_property_map(ranks_.data(), index);
        auto distances = boost::make_iterator_property_map(distances_.data(), index);
        auto colors = boost::make_iterator_property_map(colors_.data(), index);
        auto weights = boost::get(&EdgeCost::cost, graph_);
        const TouchingVisitor visitor(goal, &touched_);
        try {
            if (!ownHeap) {
                boost::astar_search_no_init(graph_, start, estimate, visitor, predecessors, ranks, distances, weights,
                                            colors, index, std::less<float>(), std::plus<float>(), kInfinity, 0.0f);
            } else {
                // astar_search_no_init's body, with the heap's places in a
                // vector that outlives the search (a place is written when a
                // vertex is filed, so no reset is needed).
                auto places = boost::make_iterator_property_map(heapPlaces_.data(), index);
                using Queue = boost::d_ary_heap_indirect<Vertex, 4, decltype(places), decltype(ranks), std::less<float>>;
                Queue queue(ranks, places, std::less<float>());
                boost::detail::astar_bfs_visitor<Estimate, TouchingVisitor, Queue, decltype(predecessors),
                                                 decltype(ranks), decltype(distances), decltype(weights),
                                                 decltype(colors), std::plus<float>, std::less<float>>
                    search(estimate, visitor, queue, predecessors, ranks, distances, weights, colors,
                           std::plus<float>(), std::less<float>(), 0.0f);
                boost::breadth_first_visit(graph_, start, queue, search, colors);
            }
        } catch (const FoundGoal&) {
            return true;
        }
        return false;
    }

    Graph graph_;
    std::vector<Vector> positions_;
    std::vector<boost::default_color_type> colors_;
    std::vector<float> distances_, ranks_;
    std::vector<Vertex> predecessors_;
    std::vector<std::size_t> heapPlaces_;
    std::vector<Vertex> touched_;
};

BoostLattice& Boost(int side) {
    static std::unique_ptr<BoostLattice> lattice;
    if (!lattice) lattice = std::make_unique<BoostLattice>(Grid(side));
    return *lattice;
}

// ------------------------------------------------------------------ side by side

constexpr int kSide = 1000;

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// Arguments: heuristic; pairs (0 for the corner-to-corner search); times
// each pair is searched per iteration (a search under a millisecond is
// timed over several).
void BM_SideBySide(benchmark::State& state) {
    const int heuristic = static_cast<int>(state.range(0));
    const int count = static_cast<int>(state.range(1));
    const int repeats = static_cast<int>(state.range(2));
    OpenGrid& grid = Grid(kSide);
    BoostLattice& boost = Boost(kSide);
    grid.nav->heuristic = heuristic;
    std::vector<std::pair<int, int>> pairs;
    if (count == 0) {
        pairs.emplace_back(0, grid.Count() - 1);
    } else {
        for (const auto& p : RandomPairs(count, grid.Count()))
            if (p.first != p.second) pairs.push_back(p);  // a search of one node is no search
    }

    // Both find a path of the same cost for every pair, or neither finds one.
    double totalCost = 0;
    for (const auto& [a, b] : pairs) {
        const double module = ModulePathCost(grid.nav, a, b);
        const bool found = boost.Search(a, b, heuristic);
        const double reference = found ? boost.Distance(b) : -1;
        if (std::fabs(module - reference) > 1e-5 * std::max(1.0, std::fabs(reference))) {
            state.SkipWithError(("paths of another cost from " + std::to_string(a) + " to " + std::to_string(b) +
                                 ": module " + std::to_string(module) + ", Boost " + std::to_string(reference))
                                    .c_str());
            return;
        }
        totalCost += module;
    }

    const std::vector<std::pair<int, int>> checked = pairs;
    for (int k = 1; k < repeats; ++k) pairs.insert(pairs.end(), checked.begin(), checked.end());

    double moduleBest = 1e300, boostBest = 1e300, ownHeapBest = 1e300;
    std::size_t found = 0;
    for (auto _ : state) {
        found = 0;
        Clock::time_point t = Clock::now();
        for (const auto& [a, b] : pairs) found += ModuleSearch(grid.nav, a, b);
        moduleBest = std::min(moduleBest, Milliseconds(t));
        t = Clock::now();
        for (const auto& [a, b] : pairs) found += boost.Search(a, b, heuristic);
        boostBest = std::min(boostBest, Milliseconds(t));
        t = Clock::now();
        for (const auto& [a, b] : pairs) found += boost.SearchOwnHeap(a, b, heuristic);
        ownHeapBest = std::min(ownHeapBest, Milliseconds(t));
    }
    if (found != 3 * pairs.size()) state.SkipWithError("a search found no path on the open lattice");
    state.counters["module_ms"] = moduleBest;
    state.counters["boost_ms"] = boostBest;
    state.counters["boost_own_heap_ms"] = ownHeapBest;
    state.counters["ratio"] = moduleBest / boostBest;
    state.counters["ratio_own_heap"] = moduleBest / ownHeapBest;
    state.counters["searches"] = static_cast<double>(pairs.size());
    state.counters["checked"] = static_cast<double>(checked.size());
    state.counters["path_cost"] = totalCost;
}

// Uniform cost (no estimate) reaches most of the grid: corner to corner
// only. Euclidean searches of random pairs reach tens of thousands of nodes
// each: 100 pairs (the first 100 of the 1000 the other cases take).
BENCHMARK(BM_SideBySide)
    ->Name("AStar/1e6")
    ->ArgNames({"heuristic", "pairs", "repeats"})
    ->Args({HEURISTIC_EUCLIDEAN, 0, 50})
    ->Args({HEURISTIC_EUCLIDEAN, 100, 1})
    ->Args({HEURISTIC_MANHATTAN, 0, 50})
    ->Args({HEURISTIC_MANHATTAN, 1000, 1})
    ->Args({HEURISTIC_CUSTOM, 0, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
