// Traces per second on real maps (oa_dm1, the larger ctf_inyard, and the
// patch-heavy oacmpdm3 of the community pack): ground
// probes (vertical lines of 9999.9 wu), short random segments (up to 64 wu)
// and player boxes (-16,-16,0)-(16,16,72) swept over short segments, on one
// and on four threads; and per map its load time and the world's memory.
//
// Also a world built box by box, as scripts build theirs.
//
// Start points are random points of the map's bounds that lie in open space
// (a trace from them is not start-solid), as generation's traces do.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "collision.h"

namespace {

using qmcol::TraceQuery;
using qmcol::Vec3;

constexpr int kQueries = 1 << 16;
const char* const kMaps[] = {"oa_dm1", "ctf_inyard", "oacmpdm3"};
constexpr int kMapCount = 3;

std::string MapPath(const std::string& name) {
    const char* archive = name.rfind("oacmp", 0) == 0 ? QM_OACMP_MAPS : QM_OPENARENA_MAPS;
    return std::string(archive) + ":maps/" + name + ".bsp";
}

enum Kind { kGroundProbe, kShortSegment, kBoxSweep };

struct Scene {
    qmcol::World world;
    std::vector<TraceQuery> queries[3];
};

bool Filter(void*, int, int group, uint32_t) { return group != 5; }

Scene* SceneFor(int map) {
    // Built once, by the first of the benchmark's threads to get here.
    static std::mutex lock;
    static std::map<int, std::unique_ptr<Scene>> scenes;
    std::lock_guard<std::mutex> hold(lock);
    auto& scene = scenes[map];
    if (scene) return scene.get();
    scene = std::make_unique<Scene>();
    std::string error;
    if (!scene->world.Load(MapPath(kMaps[map]), &error)) return nullptr;
    Vec3 lo, hi;
    scene->world.Bounds(&lo, &hi);
    std::mt19937 random(1234);
    auto u = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(random); };
    const uint32_t mask = qmcol::CONTENTS_SOLID | qmcol::CONTENTS_PLAYERCLIP;
    for (int kind = 0; kind < 3; ++kind) {
        auto& list = scene->queries[kind];
        while (list.size() < kQueries) {
            TraceQuery q;
            q.start = {u(lo.x, hi.x), u(lo.y, hi.y), u(lo.z, hi.z)};
            q.mask = mask;
            if (kind == kGroundProbe) {
                q.end = {q.start.x, q.start.y, q.start.z - 9999.9f};
            } else {
                Vec3 d;
                do d = {u(-64, 64), u(-64, 64), u(-64, 64)};
                while (d.x * d.x + d.y * d.y + d.z * d.z > 64.0f * 64.0f);
                q.end = {q.start.x + d.x, q.start.y + d.y, q.start.z + d.z};
            }
            if (kind == kBoxSweep) q.mins = {-16, -16, 0}, q.maxs = {16, 16, 72};
            TraceQuery still = q;
            still.end = q.start;
            qmcol::TraceHit hit;
            scene->world.Trace(still, Filter, nullptr, &hit);
            if (!hit.startSolid) list.push_back(q);
        }
    }
    return scene.get();
}

void Traces(benchmark::State& state, int map, Kind kind) {
    Scene* scene = SceneFor(map);
    if (scene == nullptr) {
        state.SkipWithError("map archive missing");
        return;
    }
    const std::vector<TraceQuery>& queries = scene->queries[kind];
    std::size_t i = static_cast<std::size_t>(state.thread_index()) * 4099;
    float sink = 0;
    for (auto _ : state) {
        qmcol::TraceHit hit;
        scene->world.Trace(queries[i++ & (kQueries - 1)], Filter, nullptr, &hit);
        sink += hit.fraction;
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(state.iterations());
}

void Load(benchmark::State& state, int map) {
    qmcol::World world;
    for (auto _ : state) {
        std::string error;
        if (!world.Load(MapPath(kMaps[map]), &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    state.counters["brushes"] = static_cast<double>(world.BrushCount());
    state.counters["memory_MiB"] = static_cast<double>(world.MemoryBytes()) / (1 << 20);
}

// A world a script builds box by box (n random boxes over 8000 x 8000 wu):
// building it, and short segments through it.
void BoxByBox(qmcol::World* world, int n) {
    std::mt19937 random(99);
    auto u = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(random); };
    world->Clear();
    for (int i = 0; i < n; ++i) {
        const Vec3 lo{u(-4000, 4000), u(-4000, 4000), u(0, 200)};
        world->AddBox(lo, {lo.x + u(8, 96), lo.y + u(8, 96), lo.z + u(8, 96)});
    }
}

void BuildBoxByBox(benchmark::State& state) {
    qmcol::World world;
    for (auto _ : state) BoxByBox(&world, static_cast<int>(state.range(0)));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void TracesBoxByBox(benchmark::State& state) {
    qmcol::World world;
    BoxByBox(&world, static_cast<int>(state.range(0)));
    std::mt19937 random(5);
    auto u = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(random); };
    std::vector<TraceQuery> queries(kQueries);
    for (TraceQuery& q : queries) {
        q.start = {u(-4000, 4000), u(-4000, 4000), u(0, 300)};
        q.end = {q.start.x + u(-45, 45), q.start.y + u(-45, 45), q.start.z + u(-45, 45)};
        q.mask = qmcol::CONTENTS_SOLID;
    }
    std::size_t i = 0;
    float sink = 0;
    for (auto _ : state) {
        qmcol::TraceHit hit;
        world.Trace(queries[i++ & (kQueries - 1)], Filter, nullptr, &hit);
        sink += hit.fraction;
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(state.iterations());
}

void Register() {
    benchmark::RegisterBenchmark("box_by_box_build", BuildBoxByBox)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("box_by_box_short_segment", TracesBoxByBox)->Arg(1000)->Arg(10000)->Arg(14000);
    const char* kinds[] = {"ground_probe", "short_segment", "box_sweep"};
    for (int map = 0; map < kMapCount; ++map) {
        benchmark::RegisterBenchmark((std::string("load/") + kMaps[map]).c_str(), Load, map)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
        for (int kind = 0; kind < 3; ++kind)
            benchmark::RegisterBenchmark((std::string(kinds[kind]) + "/" + kMaps[map]).c_str(), Traces, map,
                                         static_cast<Kind>(kind))
                ->Threads(1)
                ->Threads(4)
                ->UseRealTime();
    }
}

}  // namespace

int main(int argc, char** argv) {
    Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
