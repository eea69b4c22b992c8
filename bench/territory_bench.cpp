// Territory floods: the module's flood and the literal version side by side,
// time per claimed node, and a bare walk over the same nodes in the same
// order to tell how much of the growth with grid size is memory alone.
//
// Open grids are square lattices linked in eight directions, laid out in two
// ways so that the flood claims all of them:
// - wide: one seed per empire at fixed random nodes, the spacing small enough
//   for the cost limit to reach across the whole grid, so the empires compete
//   for every node and the frontier is one wave front per seed;
// - seeded: grid size 32, as generation makes them, where the cost limit
//   reaches about four steps; a seed every five steps each way, its empire
//   drawn at random, so the frontier starts with every seed on it. The real map is oa_dm1 generated at grid 32 from its
// spawn points, flooded with one seed per spawn point (each reaches about
// four grid steps) and with every node a seed of the spawn point closest to it.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../tests/support/test_services.h"
#include "../tests/support/engine_world.h"
#include "../tests/support/literal_flood.h"
#include "generation/generation.h"
#include "graph/nav.h"
#include "graph/nav_lock.h"
#include "territory/flood.h"

namespace {

struct Scene {
    Nav* nav = nullptr;
    std::vector<FloodSeed> seeds;
    /// Links the last flood left out (a node that already held a chain).
    std::size_t leftOut = 0;
    /// The order the module's first flood took nodes off its frontier.
    std::vector<int32_t> order;
    ~Scene() {
        if (nav) FreeNav(nav);
    }
};

// One scene at a time: a 10^6-node grid holds about 200 MB.
std::unique_ptr<Scene> g_scene;
std::string g_sceneName;

enum Layout { WIDE = 0, SEEDED = 1 };

Scene* OpenGrid(int side, int empires, int layout) {
    const std::string name = "grid " + std::to_string(side) + " " + std::to_string(empires) + " " + std::to_string(layout);
    if (g_sceneName == name) return g_scene.get();
    g_scene.reset();
    auto scene = std::make_unique<Scene>();
    // Wide: diagonal steps cost spacing * sqrt(2), so any node is within
    // reach of any seed. Seeded: grid size 32.
    const float spacing = layout == WIDE ? 135.0f / (static_cast<float>(side) * 1.5f) : 32.0f;
    Nav* nav = ConstructNav(1, TestServices());
    nav->numDirections = 8;
    nav->diagonal = true;
    std::vector<Node*> cells;
    cells.reserve(static_cast<std::size_t>(side) * side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            Node* node = ConstructNode(nav->nodePool, Vector(x * spacing, y * spacing, 0), Vector(0, 0, 1), nullptr);
            AppendNode(nav, node);
            cells.push_back(node);
        }
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            for (int d = 0; d < 8; ++d) {
                const int nx = x + kDirectionStepX[d], ny = y + kDirectionStepY[d];
                if (nx >= 0 && ny >= 0 && nx < side && ny < side)
                    cells[static_cast<std::size_t>(y * side + x)]->connections[d] = cells[static_cast<std::size_t>(ny * side + nx)];
            }
    std::mt19937 rng(13);
    if (layout == WIDE) {
        for (int e = 0; e < empires; ++e)
            scene->seeds.push_back({cells[rng() % cells.size()], static_cast<float>(e + 1), 0.5f});
    } else {
        // Five steps apart, no node is further than (2, 2) steps from a seed:
        // 2 * 45.25 wu, well within the limit.
        for (int y = 2; y < side; y += 5)
            for (int x = 2; x < side; x += 5)
                scene->seeds.push_back({cells[static_cast<std::size_t>(y * side + x)], static_cast<float>(1 + rng() % empires), 0.5f});
    }
    scene->nav = nav;
    g_scene = std::move(scene);
    g_sceneName = name;
    return g_scene.get();
}

// The engine library lies next to this program.
std::string ProgramDirectory() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return "bin";
    std::string text(path, static_cast<std::size_t>(length));
    return text.substr(0, text.rfind('/'));
}

EngineWorld* Engine() {
    static EngineWorld* engine = new EngineWorld(4, std::getenv("QM_BIN_DIR") ? "" : ProgramDirectory());
    return engine;
}

// oa_dm1 at grid 32, eight directions; `everyNode`: every node a seed of its
// closest spawn point, else one seed per spawn point.
Scene* RealMap(bool everyNode) {
    const std::string name = everyNode ? "oa_dm1 all" : "oa_dm1 spawns";
    if (g_sceneName == name) return g_scene.get();
    g_scene.reset();
    EngineWorld* engine = Engine();
    std::string error;
    if (!engine->Ready() || !engine->world.Load(std::string(QM_OPENARENA_MAPS) + ":maps/oa_dm1.bsp", &error)) {
        std::fprintf(stderr, "oa_dm1: %s %s\n", engine->Error().c_str(), error.c_str());
        return nullptr;
    }
    const std::vector<Vector> spawns = DeathmatchSpawns(engine->world);
    auto scene = std::make_unique<Scene>();
    Nav* nav = ConstructNav(32, TestServices());
    nav->diagonal = true;
    nav->numDirections = 8;
    for (const Vector& spawn : spawns) AddWalkableSeed(nav, spawn, Vector(0, 0, 1));
    StartGenerationRun(nav);
    RunGeneration(nav, nullptr, GenerationOptions{0});
    for (const Vector& spawn : spawns)
        if (Node* node = GetNode(nav, Vector(SnapToGrid(spawn.x, 32), SnapToGrid(spawn.y, 32), spawn.z)))
            scene->seeds.push_back({node, static_cast<float>(scene->seeds.size() + 1), 0.0f});
    if (everyNode)
        for (Node* node : nav->nodes) {
            std::size_t best = 0;
            double bestDistance = 1e30;
            for (std::size_t i = 0; i < spawns.size(); ++i) {
                const double d = std::hypot(node->pos.x - spawns[i].x, node->pos.y - spawns[i].y, node->pos.z - spawns[i].z);
                if (d < bestDistance) best = i, bestDistance = d;
            }
            scene->seeds.push_back({node, static_cast<float>(best + 1), 1.0f});
        }
    scene->nav = nav;
    g_scene = std::move(scene);
    g_sceneName = name;
    return g_scene.get();
}

// How the module's flood gets its state: the kept one, as Flood does; a new
// one for every flood; the kept one with the neighbours read node by node
// as the expansion reaches them (never in one pass first).
enum StateUse { KEPT = 0, FRESH = 1, KEPT_NODE_BY_NODE = 2 };

// The module's flood as Flood runs it, short of the script values: the kept
// state, the scores written to the nodes at the end. Returns the number of
// borders; the nodes claimed go to `claimed`.
std::size_t ModuleFlood(Scene* scene, std::size_t* claimed, StateUse use = KEPT) {
    NavLock lock(scene->nav);
    const KeptFloodState kept;
    std::unique_ptr<FloodState> fresh;
    if (use == FRESH) fresh = std::make_unique<FloodState>();
    FloodState& state = fresh ? *fresh : *kept;
    if (use == KEPT_NODE_BY_NODE) state.readAhead = FloodState::ReadAhead::kNever;
    BeginFlood(scene->nav, &state);
    for (const FloodSeed& seed : scene->seeds) AddFloodSeed(&state, seed);
    std::vector<BorderLine> borders;
    scene->leftOut = FloodTerritory(&state, &borders);
    WriteFloodScores(scene->nav, state, NextScoreOrder(scene->nav));
    std::size_t closed = 0;
    for (std::size_t id = 0; id < state.Size(); ++id) closed += state.Closed(static_cast<int32_t>(id));
    *claimed = closed;
    if (scene->order.empty()) scene->order.assign(state.closedOrder.begin(), state.closedOrder.end());
    return borders.size();
}

std::size_t LiteralFlood(Scene* scene, std::size_t* claimed) {
    NavLock lock(scene->nav);
    std::vector<BorderLine> borders;
    literal::Stats stats;
    literal::Tables tables;
    literal::Flood(scene->nav, scene->seeds, &borders, &stats, literal::ChainHolder::LeaveOut, &tables);
    scene->leftOut = static_cast<std::size_t>(stats.leftOut);
    std::size_t closed = 0;
    for (const auto& entry : tables.fields) closed += entry.second.closed;
    *claimed = closed;
    return borders.size();
}

void Report(benchmark::State& state, Scene* scene, std::size_t borders, std::size_t claimedNodes) {
    const double claimed = static_cast<double>(claimedNodes);
    state.counters["nodes"] = static_cast<double>(scene->nav->nodes.Count());
    state.counters["claimed"] = claimed;
    state.counters["borders"] = static_cast<double>(borders);
    // Links left out at nodes that already held a chain.
    state.counters["left_out"] = static_cast<double>(scene->leftOut);
    state.counters["per_claim"] = benchmark::Counter(claimed, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_FloodOpenGrid(benchmark::State& state) {
    Scene* scene = OpenGrid(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
    std::size_t borders = 0, claimed = 0;
    for (auto _ : state) borders = ModuleFlood(scene, &claimed);
    Report(state, scene, borders, claimed);
}

// The same flood with its state made anew for every flood, or with the
// neighbours read node by node: the designs the kept state and the one
// streaming pass were measured against.
void BM_FloodOpenGridStateUse(benchmark::State& state) {
    Scene* scene = OpenGrid(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
    const StateUse use = static_cast<StateUse>(state.range(3));
    std::size_t borders = 0, claimed = 0;
    for (auto _ : state) borders = ModuleFlood(scene, &claimed, use);
    Report(state, scene, borders, claimed);
}

void BM_LiteralOpenGrid(benchmark::State& state) {
    Scene* scene = OpenGrid(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
    std::size_t borders = 0, claimed = 0;
    for (auto _ : state) borders = LiteralFlood(scene, &claimed);
    Report(state, scene, borders, claimed);
}

// The memory traffic of the expansion alone on the node records: every node
// in the order the flood took them off, reading its first cache line and
// each neighbour's.
void BM_NodeWalkOpenGrid(benchmark::State& state) {
    Scene* scene = OpenGrid(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
    std::size_t claimed = 0;
    ModuleFlood(scene, &claimed);
    std::vector<Node*> order;
    for (int32_t id : scene->order) order.push_back(scene->nav->nodes[static_cast<std::size_t>(id)]);
    for (auto _ : state) {
        float sum = 0;
        for (Node* node : order) {
            sum += node->pos.z;
            for (Node* next : node->connections)
                if (next) sum += next->pos.x;
        }
        benchmark::DoNotOptimize(sum);
    }
    Report(state, scene, 0, claimed);
}

void BM_FloodRealMap(benchmark::State& state) {
    Scene* scene = RealMap(state.range(0) != 0);
    if (!scene) return state.SkipWithError("no map");
    std::size_t borders = 0, claimed = 0;
    for (auto _ : state) borders = ModuleFlood(scene, &claimed);
    Report(state, scene, borders, claimed);
}

void BM_LiteralRealMap(benchmark::State& state) {
    Scene* scene = RealMap(state.range(0) != 0);
    if (!scene) return state.SkipWithError("no map");
    std::size_t borders = 0, claimed = 0;
    for (auto _ : state) borders = LiteralFlood(scene, &claimed);
    Report(state, scene, borders, claimed);
}

// Side by side per scene: the module, then the literal version where it
// finishes in reasonable time, then the bare walk.
void Register() {
    for (int layout : {WIDE, SEEDED})
        for (int side : {100, 316, 1000})
            for (int empires : {2, 4, 16}) {
                const std::vector<int64_t> args = {side, empires, layout};
                benchmark::RegisterBenchmark("FloodOpenGrid", BM_FloodOpenGrid)->Args(args)->ArgNames({"side", "empires", "seeded"})
                    ->Unit(benchmark::kMillisecond);
                if (side <= 316)
                    benchmark::RegisterBenchmark("LiteralOpenGrid", BM_LiteralOpenGrid)->Args(args)
                        ->ArgNames({"side", "empires", "seeded"})->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark("NodeWalkOpenGrid", BM_NodeWalkOpenGrid)->Args(args)
                    ->ArgNames({"side", "empires", "seeded"})->Unit(benchmark::kMillisecond);
                if (empires == 4)
                    for (int use : {FRESH, KEPT_NODE_BY_NODE})
                        benchmark::RegisterBenchmark("FloodOpenGridStateUse", BM_FloodOpenGridStateUse)
                            ->Args({side, empires, layout, use})->ArgNames({"side", "empires", "seeded", "state"})
                            ->Unit(benchmark::kMillisecond);
            }
    for (int everyNode : {0, 1}) {
        benchmark::RegisterBenchmark("FloodRealMap", BM_FloodRealMap)->Arg(everyNode)->ArgName("oa_dm1_every_node")
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("LiteralRealMap", BM_LiteralRealMap)->Arg(everyNode)->ArgName("oa_dm1_every_node")
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_scene.reset();
    return 0;
}
