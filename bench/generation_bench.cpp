// Whole generation runs: nodes, traces, time, the share of the run spent
// outside the trace service, and plain against look-ahead runs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "../tests/support/engine_world.h"
#include "generation/generation.h"
#include "graph/nav.h"

namespace {

/// Counts the traces cast and the time spent in them.
class CountingTrace final : public IEngineTrace {
public:
    explicit CountingTrace(IEngineTrace* inner) : inner_(inner) {}
    void CastRay(const TraceRayDesc& ray, uint32_t mask, ITraceFilter* filter, TraceResult* result) override {
        const auto start = std::chrono::steady_clock::now();
        inner_->CastRay(ray, mask, filter, result);
        const auto spent = std::chrono::steady_clock::now() - start;
        traces.fetch_add(1, std::memory_order_relaxed);
        nanoseconds.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count(),
                              std::memory_order_relaxed);
    }
    ICollideable* GetCollideable(IHandleEntity* entity) override { return inner_->GetCollideable(entity); }
    std::atomic<long> traces{0};
    std::atomic<long> nanoseconds{0};

private:
    IEngineTrace* inner_;
};

struct Scene {
    EngineWorld engine;
    std::vector<Vector> seeds;
    CountingTrace* counting = nullptr;
    TraceContext countingContext;
    TraceContext* plainContext = nullptr;

    explicit Scene(const std::string& map) {
        if (!engine.Ready()) return;
        if (map == "arena") {
            engine.world.LoadDefaultArena();
            seeds = {Vector(0, 0, 0.1f)};
        } else {
            std::string error;
            if (!engine.world.Load(std::string(QM_OPENARENA_MAPS) + ":maps/" + map + ".bsp", &error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return;
            }
            for (const qmcol::MapEntity& e : engine.world.MapEntities())
                if (e.className == "info_player_deathmatch") seeds.emplace_back(e.origin.x, e.origin.y, e.origin.z);
        }
        plainContext = g_engine.traceContext;
        counting = new CountingTrace(plainContext->engineTrace);
        countingContext = {counting, plainContext->filter};
    }
};

Scene& SceneFor(const std::string& map) {
    static std::string loaded;
    static Scene* scene = nullptr;
    if (loaded != map) {
        delete scene;
        scene = new Scene(map);
        loaded = map;
    }
    return *scene;
}

void Generate(benchmark::State& state, const std::string& map) {
    const int directions = static_cast<int>(state.range(0));
    const int helpers = static_cast<int>(state.range(1));
    const bool counted = state.range(2) != 0;
    Scene& scene = SceneFor(map);
    if (scene.seeds.empty()) {
        state.SkipWithError("scene not loaded");
        return;
    }
    g_engine.traceContext = counted ? &scene.countingContext : scene.plainContext;
    Nav* nav = ConstructNav(32);
    nav->diagonal = directions == 8;
    nav->numDirections = directions;
    for (const Vector& seed : scene.seeds) AddWalkableSeed(nav, seed, Vector(0, 0, 1));
    scene.counting->traces = 0;
    scene.counting->nanoseconds = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        StartGenerationRun(nav);
        RunGeneration(nav, nullptr, GenerationOptions{helpers});
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["nodes"] = static_cast<double>(nav->nodes.Count());
    state.counters["nodes_per_s"] = static_cast<double>(nav->nodes.Count()) * runs / seconds;
    if (counted) {
        state.counters["traces"] = static_cast<double>(scene.counting->traces.load()) / runs;
        state.counters["outside_traces"] = 1.0 - static_cast<double>(scene.counting->nanoseconds.load()) * 1e-9 / seconds;
    }
    g_engine.traceContext = scene.plainContext;
}

// Arguments: directions, look-ahead helpers (0 = plain run), count traces.
// Counting adds a clock read per trace, so the timed rows run uncounted.
void Arguments(benchmark::internal::Benchmark* b) {
    for (int directions : {4, 8}) {
        b->Args({directions, 0, 1});
        b->Args({directions, 0, 0});
        b->Args({directions, 4, 0});
    }
    b->ArgNames({"dirs", "helpers", "counted"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_GenerateArena(benchmark::State& state) { Generate(state, "arena"); }
void BM_GenerateDm1(benchmark::State& state) { Generate(state, "oa_dm1"); }
BENCHMARK(BM_GenerateArena)->Apply(Arguments);
BENCHMARK(BM_GenerateDm1)->Apply(Arguments);

}  // namespace

BENCHMARK_MAIN();
