// Routes against plain searches of the same pairs on real maps, one thread:
// FindPath (Euclidean, what a route searches with), a route without
// smoothing (snapping and the search) and a route with smoothing, each
// without and with a 32 x 32 x 72 box; and the fixed cost of a job (queue,
// run, status) with 1000 trivial requests queued at once on the pool.
//   build/bin/route_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "../tests/support/test_services.h"
#include "../tests/support/engine_world.h"
#include "engine/trace.h"
#include "generation/generation.h"
#include "graph/nav.h"
#include "binding/queued_jobs.h"
#include "jobs/jobs.h"
#include "pathfinding/route.h"
#include "pathfinding/search.h"
#include "scene_cache.h"

namespace {

constexpr int kPairs = 200;       // timed
constexpr int kReachPairs = 1000;  // counted (the timed ones first)

struct Pair {
    Node* from;
    Node* to;
};

struct Scene {
    EngineWorld engine;
    Nav* nav = nullptr;
    std::vector<Pair> pairs;
    std::vector<Pair> reachPairs;

    explicit Scene(const std::string& map) {
        if (!engine.Ready()) {
            std::fprintf(stderr, "no trace service: %s\n", engine.Error().c_str());
            return;
        }
        const std::string archive = map.rfind("oacmp", 0) == 0 ? QM_OACMP_MAPS : QM_OPENARENA_MAPS;
        std::string error;
        if (!engine.world.Load(archive + ":maps/" + map + ".bsp", &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return;
        }
        nav = ConstructNav(32, TestServices());
        nav->diagonal = true;
        nav->numDirections = 8;
        nav->heuristic = HEURISTIC_EUCLIDEAN;
        // Seeds on the ground below the spawn points, as the scripts seed.
        for (const Vector& spawn : DeathmatchSpawns(engine.world)) {
            TraceRayDesc ray;
            InitLineRay(ray, spawn, spawn - Vector(0, 0, 256));
            TraceResult hit{};
            CastTrace(*TestServices().traceContext, ray, static_cast<uint32_t>(nav->mask), &hit);
            if (hit.fraction < 1.0f && !hit.startSolid) AddWalkableSeed(nav, hit.endPos, hit.normal);
        }
        StartGenerationRun(nav);
        RunGeneration(nav, nullptr);
        std::fprintf(stderr, "%s: %zu nodes\n", map.c_str(), nav->nodes.Count());
        // Pseudo-random pairs of distinct nodes that a plain search connects.
        uint32_t seed = 20261225;
        auto next = [&seed](std::size_t n) {
            seed = seed * 1103515245u + 12345u;
            return static_cast<std::size_t>((seed >> 8) % n);
        };
        PathResult probe;
        while (reachPairs.size() < kReachPairs && nav->nodes.Count() > 1) {
            Pair p{nav->nodes[next(nav->nodes.Count())], nav->nodes[next(nav->nodes.Count())]};
            ExecuteFindPath(nav, PathQuery{p.from, p.to}, &probe);
            if (probe.found) reachPairs.push_back(p);
        }
        pairs.assign(reachPairs.begin(), reachPairs.begin() + std::min<std::size_t>(kPairs, reachPairs.size()));
    }
};

Scene& SceneFor(const std::string& map) { return SceneOfMap<Scene>(map); }

const Vector kBoxMins(-16, -16, 0), kBoxMaxs(16, 16, 72);

void FindPathPairs(benchmark::State& state, const std::string& map, bool hull) {
    Scene& scene = SceneFor(map);
    if (scene.pairs.empty()) return state.SkipWithError("scene not loaded");
    PathQuery query;
    query.hull = hull;
    // FindPathHull with the box a route traces (bottom at step height).
    RouteTraceBox(kBoxMins, kBoxMaxs, &query.hullMins, &query.hullMaxs);
    PathResult job;
    int found = 0;
    for (auto _ : state) {
        found = 0;
        for (const Pair& p : scene.pairs) {
            query.start = p.from;
            query.end = p.to;
            ExecuteFindPath(scene.nav, query, &job);
            found += job.found;
        }
    }
    state.counters["found"] = found;
    state.counters["us_per_pair"] = benchmark::Counter(static_cast<double>(scene.pairs.size()) * 1e-6,
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

void RoutePairs(benchmark::State& state, const std::string& map, bool hull, bool smooth,
                RouteRequest::Pull pull = RouteRequest::Pull::kDoubling, bool nodeGround = false) {
    Scene& scene = SceneFor(map);
    if (scene.pairs.empty()) return state.SkipWithError("scene not loaded");
    RouteRequest request;
    request.hull = hull;
    request.hullMins = kBoxMins;
    request.hullMaxs = kBoxMaxs;
    request.smooth = smooth;
    request.pull = pull;
    request.groundFromNodes = nodeGround;
    RouteResult result;
    int found = 0;
    double points = 0;
    double length = 0;
    for (auto _ : state) {
        found = 0;
        points = 0;
        length = 0;
        for (const Pair& p : scene.pairs) {
            request.from.position = p.from->pos;
            request.to.position = p.to->pos;
            FindRoute(scene.nav, request, &result);
            found += result.found;
            points += static_cast<double>(result.points.Count());
            length += result.length;
        }
    }
    state.counters["length"] = length / static_cast<double>(scene.pairs.size());
    state.counters["found"] = found;
    state.counters["points"] = points / static_cast<double>(scene.pairs.size());
    state.counters["us_per_pair"] = benchmark::Counter(static_cast<double>(scene.pairs.size()) * 1e-6,
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

#define QM_MAP_BENCHES(map)                                                                              \
    void BM_FindPath_##map(benchmark::State& s) { FindPathPairs(s, #map, false); }                       \
    void BM_RouteUnsmoothed_##map(benchmark::State& s) { RoutePairs(s, #map, false, false); }            \
    void BM_Route_##map(benchmark::State& s) { RoutePairs(s, #map, false, true); }                       \
    void BM_RouteFarFirst_##map(benchmark::State& s) { RoutePairs(s, #map, false, true, RouteRequest::Pull::kFarFirst); } \
    void BM_RouteNodeGround_##map(benchmark::State& s) { RoutePairs(s, #map, false, true, RouteRequest::Pull::kDoubling, true); } \
    void BM_RouteHullFarFirst_##map(benchmark::State& s) { RoutePairs(s, #map, true, true, RouteRequest::Pull::kFarFirst); } \
    void BM_RouteHullNodeGround_##map(benchmark::State& s) { RoutePairs(s, #map, true, true, RouteRequest::Pull::kDoubling, true); } \
    void BM_FindPathHull_##map(benchmark::State& s) { FindPathPairs(s, #map, true); }                    \
    void BM_RouteHullUnsmoothed_##map(benchmark::State& s) { RoutePairs(s, #map, true, false); }         \
    void BM_RouteHull_##map(benchmark::State& s) { RoutePairs(s, #map, true, true); }                    \
    BENCHMARK(BM_FindPath_##map)->Unit(benchmark::kMillisecond);                                         \
    BENCHMARK(BM_RouteUnsmoothed_##map)->Unit(benchmark::kMillisecond);                                  \
    BENCHMARK(BM_Route_##map)->Unit(benchmark::kMillisecond);                                            \
    BENCHMARK(BM_FindPathHull_##map)->Unit(benchmark::kMillisecond);                                     \
    BENCHMARK(BM_RouteHullUnsmoothed_##map)->Unit(benchmark::kMillisecond);                              \
    BENCHMARK(BM_RouteHull_##map)->Unit(benchmark::kMillisecond);                                        \
    BENCHMARK(BM_RouteFarFirst_##map)->Unit(benchmark::kMillisecond);                                    \
    BENCHMARK(BM_RouteNodeGround_##map)->Unit(benchmark::kMillisecond);                                  \
    BENCHMARK(BM_RouteHullFarFirst_##map)->Unit(benchmark::kMillisecond);                                \
    BENCHMARK(BM_RouteHullNodeGround_##map)->Unit(benchmark::kMillisecond);

QM_MAP_BENCHES(oa_dm1)
QM_MAP_BENCHES(aggressor)
QM_MAP_BENCHES(oacmpdm3)

// Reach with the 32 x 32 x 72 box on pairs that plain FindPath connects: of
// the pairs the box route misses with room at both ends, how many have an
// edge on FindPath's path where the box fails on the nodes' line and also
// with any sideways shift of up to 16 wu (the passage is narrower than the
// box: "narrow"), and how many pass with some shift (the box would fit, off
// the nodes' line: "off_line"). One run; the counters are the figures.
void ReachWithBox(benchmark::State& state, const std::string& map) {
    Scene& scene = SceneFor(map);
    if (scene.pairs.empty()) return state.SkipWithError("scene not loaded");
    Vector mins, maxs;
    RouteTraceBox(kBoxMins, kBoxMaxs, &mins, &maxs);
    auto boxClear = [&](const Vector& a, const Vector& b) {
        TraceRayDesc ray;
        InitBoxRay(ray, a, b, mins, maxs);
        TraceResult hit{};
        CastTrace(*scene.nav->traceContext, ray, static_cast<uint32_t>(scene.nav->mask), &hit);
        return !(hit.fraction < 1.0f) && !hit.startSolid && !hit.allSolid;
    };
    int missed = 0, noRoom = 0, narrow = 0, offLine = 0;
    for (auto _ : state) {
        missed = noRoom = narrow = offLine = 0;
        RouteRequest request;
        request.hull = true;
        request.hullMins = kBoxMins;
        request.hullMaxs = kBoxMaxs;
        request.smooth = false;
        RouteResult result;
        PathResult job;
        for (const Pair& p : scene.reachPairs) {
            request.from.position = p.from->pos;
            request.to.position = p.to->pos;
            FindRoute(scene.nav, request, &result);
            if (result.found) continue;
            ++missed;
            if (result.reason && std::string(result.reason) != "goal not reachable") {
                ++noRoom;
                continue;
            }
            ExecuteFindPath(scene.nav, PathQuery{p.from, p.to}, &job);
            bool tooNarrow = false;
            for (std::size_t k = 0; k + 1 < job.path.Count() && !tooNarrow; ++k) {
                const Vector a = job.path[k]->pos, b = job.path[k + 1]->pos;
                if (boxClear(a, b)) continue;
                Vector side(-(b.y - a.y), b.x - a.x, 0.0f);
                const float len = std::sqrt(side.x * side.x + side.y * side.y);
                if (!(len > 0.0f)) continue;
                side = side * (1.0f / len);
                bool passes = false;
                for (float shift = -16.0f; shift <= 16.0f && !passes; shift += 2.0f)
                    passes = boxClear(a + side * shift, b + side * shift);
                tooNarrow = !passes;
            }
            (tooNarrow ? narrow : offLine)++;
        }
    }
    state.counters["pairs"] = static_cast<double>(scene.reachPairs.size());
    state.counters["missed"] = missed;
    state.counters["no_room"] = noRoom;
    state.counters["narrow"] = narrow;
    state.counters["off_line"] = offLine;
}
void BM_ReachWithBox_oa_dm1(benchmark::State& s) { ReachWithBox(s, "oa_dm1"); }
void BM_ReachWithBox_aggressor(benchmark::State& s) { ReachWithBox(s, "aggressor"); }
void BM_ReachWithBox_oacmpdm3(benchmark::State& s) { ReachWithBox(s, "oacmpdm3"); }
BENCHMARK(BM_ReachWithBox_oa_dm1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReachWithBox_aggressor)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReachWithBox_oacmpdm3)->Iterations(1)->Unit(benchmark::kMillisecond);

// The way requests went to the pool before they had a queue of their own,
// kept here as the reference: one pool call, with its wake-up, per request.
class OneRequestCall final : public IRefCountedCall {
public:
    explicit OneRequestCall(JobInfo_t* info) : info_(info) {}
    void AddRef() override { refs_.fetch_add(1, std::memory_order_relaxed); }
    void Release() override {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    void Run() override { info_->run(info_); }

private:
    std::atomic<int32_t> refs_{1};
    JobInfo_t* info_;
};

// 1000 requests whose ends are one node, queued at once on the pool (four
// workers) and waited for; the script side (callback references, the
// result table) is not in it: see bench/route_compare.lua for the whole
// trip through nav.Poll. "queue": the module's request queue and its
// drainers; "per_call": one pool call per request, side by side, running
// the same call the queue would (set by the queueing on a pool-less copy
// of the Nav, which takes nothing).
template <bool kRoute, bool kPerCall>
void BM_JobFixedCost(benchmark::State& state) {
    using Record = std::conditional_t<kRoute, RouteJob, PathJob>;
    Scene& scene = SceneFor("oa_dm1");
    if (scene.pairs.empty()) return state.SkipWithError("scene not loaded");
    Node* node = scene.pairs[0].from;
    constexpr int kJobs = 1000;
    std::vector<Record*> infos(kJobs);
    ThreadPool* pool = scene.nav->threadPool;
    for (auto _ : state) {
        scene.nav->startNode = node;
        scene.nav->endNode = node;
        for (Record*& info : infos) {
            info = new Record();
            if constexpr (kRoute) {
                info->request.from.node = node;
                info->request.to.node = node;
                info->request.abort = &info->abort;
            }
            // Per call: the queueing fills the record and sets its call, but
            // finds no pool and so queues nothing; the pool gets it here.
            if (kPerCall) scene.nav->threadPool = nullptr;
            if constexpr (kRoute) QueueRouteJob(scene.nav, info);
            else QueuePathJob(scene.nav, info);
            if (kPerCall) {
                scene.nav->threadPool = pool;
                info->isRequest = false;
                QueueCall(pool, new OneRequestCall(info), &info->job, nullptr, JOB_FLAG_TAKE_CALL);
            }
        }
        for (Record* info : infos) {
            while (!JobHasEnded(info)) {
            }
            if (info->job) ReleaseJob(info->job);
            delete info;
        }
    }
    state.counters["us_per_job"] = benchmark::Counter(kJobs * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_JobFixedCost<true, false>)->Name("BM_JobFixedCost/route/queue")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JobFixedCost<true, true>)->Name("BM_JobFixedCost/route/per_call")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JobFixedCost<false, false>)->Name("BM_JobFixedCost/findpath/queue")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JobFixedCost<false, true>)->Name("BM_JobFixedCost/findpath/per_call")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
