// Whole generation runs: nodes, traces, time, the share of the run spent
// outside the trace service, plain against look-ahead runs, and plain
// generation against generation with drops and jumps on.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "../tests/support/test_services.h"
#include "../tests/support/engine_world.h"
#include "generation/generation.h"
#include "generation/lookahead.h"
#include "graph/nav.h"
#include "scene_cache.h"

namespace {

/// Records every ray cast (generation casts lines only), to replay them
/// alone: the run's time less the replay's is the time spent outside traces.
class RecordingTrace final : public IEngineTrace {
public:
    struct Line {
        Vector start, end;
        uint32_t mask;
    };
    explicit RecordingTrace(IEngineTrace* inner) : inner_(inner) {}
    void CastRay(const TraceRayDesc& ray, uint32_t mask, ITraceFilter* filter, TraceResult* result) override {
        lines.push_back({ray.start.AsVector(), ray.start.AsVector() + ray.delta.AsVector(), mask});
        inner_->CastRay(ray, mask, filter, result);
    }
    ICollideable* GetCollideable(IHandleEntity* entity) override { return inner_->GetCollideable(entity); }
    /// Seconds to cast the recorded lines again, in order.
    double Replay(ITraceFilter* filter) {
        const auto start = std::chrono::steady_clock::now();
        TraceResult result;
        for (const Line& line : lines) {
            TraceRayDesc ray;
            InitLineRay(ray, line.start, line.end);
            inner_->CastRay(ray, line.mask, filter, &result);
            benchmark::DoNotOptimize(result);
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::vector<Line> lines;

private:
    IEngineTrace* inner_;
};

struct Scene {
    EngineWorld engine;
    std::vector<Vector> seeds;
    RecordingTrace* recording = nullptr;
    TraceContext recordingContext;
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
            seeds = DeathmatchSpawns(engine.world);
        }
        plainContext = TestServices().traceContext;
        recording = new RecordingTrace(plainContext->engineTrace);
        recordingContext = {recording, plainContext->filter};
    }
};

Scene& SceneFor(const std::string& map) { return SceneOfMap<Scene>(map); }

// Slot links with no link back that go down more than the walking limit
// (drops) or up more than a grid step (jumps).
void CountOneWayLinks(const Nav* nav, double* drops, double* jumps) {
    *drops = *jumps = 0;
    for (const Node* node : nav->nodes) {
        for (int d = 0; d < NUM_DIRECTIONS_MAX; ++d) {
            const Node* to = node->connections[d];
            if (!to || to->connections[OppositeDirection(d)] == node) continue;
            if (node->pos.z - to->pos.z > 30.0f) *drops += 1;
            if (to->pos.z - node->pos.z > static_cast<float>(nav->gridSize) + 0.1f) *jumps += 1;
        }
    }
}

void Generate(benchmark::State& state, const std::string& map, float maxDrop = 30.0f, float maxJump = 0.0f) {
    const int directions = static_cast<int>(state.range(0));
    const int helpers = static_cast<int>(state.range(1));
    const bool counted = state.range(2) != 0;
    Scene& scene = SceneFor(map);
    if (scene.seeds.empty()) {
        state.SkipWithError("scene not loaded");
        return;
    }
    TestServices().traceContext = scene.plainContext;
    Nav* nav = ConstructNav(32, TestServices());
    nav->diagonal = directions == 8;
    nav->numDirections = directions;
    nav->maxDrop = maxDrop;
    nav->maxJump = maxJump;
    for (const Vector& seed : scene.seeds) AddWalkableSeed(nav, seed, Vector(0, 0, 1));
    double seconds = 0;
    GenerationLookahead::Stats stats;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        StartGenerationRun(nav);
        if (helpers > 0) {
            // RunGeneration's loop, with the look-ahead at hand for its figures.
            GenerationLookahead lookahead(TestServices().threadPool, helpers);
            while (!GenerateStep(nav, &lookahead)) {
            }
            stats = lookahead.GetStats();
        } else {
            RunGeneration(nav, nullptr, GenerationOptions{0});
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (helpers > 0) {
        const double steps = static_cast<double>(stats.used + stats.inlined);
        state.counters["steps_ahead"] = static_cast<double>(stats.used) / steps;
        state.counters["steps_waited"] = static_cast<double>(stats.waited) / steps;
        state.counters["worker_waste"] = 1.0 - static_cast<double>(stats.used) / static_cast<double>(stats.workerTraced);
    }
    double replaySeconds = 0;
    if (counted) {
        // The same run once more, untimed, recording its rays; then the rays alone.
        scene.recording->lines.clear();
        nav->traceContext = &scene.recordingContext;
        StartGenerationRun(nav);
        RunGeneration(nav, nullptr, GenerationOptions{helpers});
        nav->traceContext = scene.plainContext;
        replaySeconds = scene.recording->Replay(scene.plainContext->filter);
    }
    const double runs = static_cast<double>(state.iterations());
    if (maxDrop > 30.0f || maxJump > 0.0f) {
        double drops = 0, jumps = 0;
        CountOneWayLinks(nav, &drops, &jumps);
        state.counters["drop_links"] = drops;
        state.counters["jump_links"] = jumps;
    }
    state.counters["nodes"] = static_cast<double>(nav->nodes.Count());
    state.counters["nodes_per_s"] = static_cast<double>(nav->nodes.Count()) * runs / seconds;
    if (counted) {
        state.counters["traces"] = static_cast<double>(scene.recording->lines.size());
        state.counters["outside_traces"] = 1.0 - replaySeconds / (seconds / runs);
    }
}

// Arguments: directions, look-ahead helpers (0 = plain run), count traces.
// A counted row also records the rays of one run and replays them alone; the
// share outside traces compares the run's time with the replay's. Three
// helpers is what a run starts on a machine of four cores.
void Arguments(benchmark::internal::Benchmark* b) {
    for (int directions : {4, 8}) {
        b->Args({directions, 0, 1});
        b->Args({directions, 4, 0});
        b->Args({directions, 3, 0});
    }
    b->ArgNames({"dirs", "helpers", "counted"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_GenerateArena(benchmark::State& state) { Generate(state, "arena"); }
void BM_GenerateDm1(benchmark::State& state) { Generate(state, "oa_dm1"); }
BENCHMARK(BM_GenerateArena)->Apply(Arguments);
BENCHMARK(BM_GenerateDm1)->Apply(Arguments);

// Plain generation and generation with drops up to 512 wu and jumps up to
// 48 wu, side by side on the same maps and seeds (their spawn points), eight
// directions, plain runs and runs tracing ahead with four helpers.
void OneWayArguments(benchmark::internal::Benchmark* b) {
    b->Args({8, 0, 0});
    b->Args({8, 4, 0});
    b->ArgNames({"dirs", "helpers", "counted"})->Unit(benchmark::kMillisecond)->UseRealTime();
}
void BM_GeneratePlain(benchmark::State& state, const char* map) { Generate(state, map); }
void BM_GenerateDropsJumps(benchmark::State& state, const char* map) { Generate(state, map, 512.0f, 48.0f); }
BENCHMARK_CAPTURE(BM_GeneratePlain, kaos, "kaos")->Apply(OneWayArguments);
BENCHMARK_CAPTURE(BM_GenerateDropsJumps, kaos, "kaos")->Apply(OneWayArguments);
BENCHMARK_CAPTURE(BM_GeneratePlain, wrackdm17, "wrackdm17")->Apply(OneWayArguments);
BENCHMARK_CAPTURE(BM_GenerateDropsJumps, wrackdm17, "wrackdm17")->Apply(OneWayArguments);
BENCHMARK_CAPTURE(BM_GeneratePlain, oa_dm1, "oa_dm1")->Apply(OneWayArguments);
BENCHMARK_CAPTURE(BM_GenerateDropsJumps, oa_dm1, "oa_dm1")->Apply(OneWayArguments);
BENCHMARK_CAPTURE(BM_GeneratePlain, suspended, "suspended")->Apply(OneWayArguments);
BENCHMARK_CAPTURE(BM_GenerateDropsJumps, suspended, "suspended")->Apply(OneWayArguments);

}  // namespace

BENCHMARK_MAIN();
