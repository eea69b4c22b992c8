// Regenerating a 512 x 512 wu box of a real-map grid against generating the
// whole grid, side by side in one run on the same map, seeds (the spawn
// points, on the ground) and settings (eight directions), on grids of about
// 10^5 nodes (and oa_dm1 at its usual grid size).
// The full runs trace ahead on the pool (the fastest full generation); the
// regeneration traces on the calling thread alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "../tests/support/test_services.h"
#include "../tests/support/engine_world.h"
#include "generation/generation.h"
#include "generation/ground.h"
#include "generation/regenerate.h"
#include "graph/nav.h"
#include "scene_cache.h"

namespace {

struct Scene {
    EngineWorld engine;
    std::vector<Vector> seeds;
    bool ready = false;

    explicit Scene(const std::string& map) {
        if (!engine.Ready()) return;
        std::string error;
        if (!engine.world.Load(std::string(QM_OPENARENA_MAPS) + ":maps/" + map + ".bsp", &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return;
        }
        Nav* probe = ConstructNav(32, TestServices());
        for (const Vector& spawn : DeathmatchSpawns(engine.world)) {
            float height;
            Vector normal;
            if (FindGround(probe, spawn, &height, &normal)) seeds.emplace_back(spawn.x, spawn.y, height);
        }
        FreeNav(probe);
        ready = !seeds.empty();
    }
};

// One map loaded at a time: the benchmarks of a map run one after another.
std::string g_map;
Scene& TheScene() { return SceneOfMap<Scene>(g_map); }

Nav* Generated(int gridSize) {
    Nav* nav = ConstructNav(gridSize, TestServices());
    nav->diagonal = true;
    nav->numDirections = 8;
    for (const Vector& seed : TheScene().seeds) AddWalkableSeed(nav, seed, Vector(0, 0, 1));
    StartGenerationRun(nav);
    RunGeneration(nav, nullptr, GenerationOptions{4});
    return nav;
}

void BM_FullGeneration(benchmark::State& state, const char* map) {
    g_map = map;
    if (!TheScene().ready) return state.SkipWithError("no map");
    std::size_t nodes = 0;
    for (auto _ : state) {
        Nav* nav = Generated(static_cast<int>(state.range(0)));
        nodes = nav->nodes.Count();
        FreeNav(nav);
    }
    state.counters["nodes"] = static_cast<double>(nodes);
}

// The box: 512 x 512 wu across, centred on each spawn in turn, 256 wu up
// and down; the world is unchanged, so every run rebuilds the same grid.
void BM_Regenerate512(benchmark::State& state, const char* map) {
    g_map = map;
    if (!TheScene().ready) return state.SkipWithError("no map");
    Nav* nav = Generated(static_cast<int>(state.range(0)));
    const std::vector<Vector>& seeds = TheScene().seeds;
    std::size_t spawn = 0;
    double removed = 0, added = 0, runs = 0;
    for (auto _ : state) {
        const Vector& c = seeds[spawn++ % seeds.size()];
        Regeneration regeneration(nav, RegionBox(c - Vector(256, 256, 256), c + Vector(256, 256, 256)));
        regeneration.Run(nullptr);
        removed += static_cast<double>(regeneration.Removed());
        added += static_cast<double>(regeneration.Added());
        ++runs;
    }
    state.counters["nodes"] = static_cast<double>(nav->nodes.Count());
    state.counters["removed"] = removed / runs;
    state.counters["added"] = added / runs;
    FreeNav(nav);
}

// The removal pass alone, timed by hand in each iteration; the box is made
// again afterwards (untimed) so the next iteration removes as many nodes.
void BM_RemoveBox512(benchmark::State& state, const char* map) {
    g_map = map;
    if (!TheScene().ready) return state.SkipWithError("no map");
    Nav* nav = Generated(static_cast<int>(state.range(0)));
    const std::vector<Vector>& seeds = TheScene().seeds;
    std::size_t spawn = 0;
    for (auto _ : state) {
        const Vector& c = seeds[spawn++ % seeds.size()];
        const RegionBox box(c - Vector(256, 256, 256), c + Vector(256, 256, 256));
        const auto start = std::chrono::steady_clock::now();
        const BoxRemoval removal = RemoveNodesInBox(nav, box);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(removal.removed);
        Regeneration(nav, box).Run(nullptr);
    }
    state.counters["nodes"] = static_cast<double>(nav->nodes.Count());
    FreeNav(nav);
}

void Unit(benchmark::internal::Benchmark* b) {
    b->ArgNames({"grid"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK_CAPTURE(BM_FullGeneration, oa_dm1, "oa_dm1")->Arg(32)->Arg(4)->Apply(Unit);
BENCHMARK_CAPTURE(BM_Regenerate512, oa_dm1, "oa_dm1")->Arg(32)->Arg(4)->Apply(Unit);
BENCHMARK_CAPTURE(BM_FullGeneration, islandctf, "islandctf")->Arg(16)->Apply(Unit);
BENCHMARK_CAPTURE(BM_Regenerate512, islandctf, "islandctf")->Arg(16)->Apply(Unit);
BENCHMARK_CAPTURE(BM_RemoveBox512, islandctf, "islandctf")
    ->Arg(16)
    ->ArgNames({"grid"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_FullGeneration, ctf_inyard, "ctf_inyard")->Arg(8)->Apply(Unit);
BENCHMARK_CAPTURE(BM_Regenerate512, ctf_inyard, "ctf_inyard")->Arg(8)->Apply(Unit);

BENCHMARK_MAIN();
