// Whole generation runs through the engine library's trace service: the step
// sequence, and that tracing ahead on the pool changes nothing in the grid.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../support/test_services.h"
#include "../support/engine_world.h"
#include "generation/generation.h"
#include "generation/ground.h"
#include "generation/lookahead.h"
#include "graph/nav.h"

namespace {

// Grows node grids from seed points over box worlds, a built-in arena and loaded maps, and
// compares the results node by node. A test seeds a Nav, calls StartGenerationRun, then drives it
// with RunGeneration or its own GenerateStep loop and flattens it with Snapshot. The run without
// look-ahead is the reference that the look-ahead runs must equal. The Navs go into one shared
// list, which the fixture empties, so tests can keep several alive at once without freeing them.
constexpr const char* kMapArchive = QM_OPENARENA_MAPS;

// Holds ids in place of node pointers, so that snapshots of two separate Navs can compare equal.
// The defaulted comparison is exact on the floats too: a position that differs in its last bit
// counts as a different grid.
struct NodeShot {
    float pos[3], normal[3];
    int id, parent;
    int links[8];
    int scanned;
    bool operator==(const NodeShot&) const = default;
};

// Keeps the order of nav->nodes, so two grids with the same nodes created in a different order do
// not match.
std::vector<NodeShot> Snapshot(Nav* nav) {
    std::vector<NodeShot> shots;
    for (Node* node : nav->nodes) {
        NodeShot s{};
        s.pos[0] = node->pos.x, s.pos[1] = node->pos.y, s.pos[2] = node->pos.z;
        s.normal[0] = node->normal.x, s.normal[1] = node->normal.y, s.normal[2] = node->normal.z;
        s.id = node->id;
        // Ids count from 0, so -1 cannot be mistaken for a node.
        s.parent = node->parent ? node->parent->id : -1;
        for (int d = 0; d < 8; ++d) s.links[d] = node->connections[d] ? node->connections[d]->id : -1;
        s.scanned = node->scannedDirections;
        shots.push_back(s);
    }
    return shots;
}

// Every Nav a test made, freed by the fixture once the pool has stopped.
std::vector<Nav*> g_madeNavs;

// The list owns the returned Nav; a test that freed it itself would have it freed again at
// teardown.
Nav* MadeNav(int32_t gridSize) {
    Nav* nav = ConstructNav(gridSize, TestServices());
    g_madeNavs.push_back(nav);
    return nav;
}

// Not copyable, because the first copy to go out of scope would free Navs still in use.
struct MadeNavs {
    MadeNavs() = default;
    MadeNavs(const MadeNavs&) = delete;
    MadeNavs& operator=(const MadeNavs&) = delete;
    ~MadeNavs() {
        for (Nav* nav : g_madeNavs) FreeNav(nav);
        // The list is global and outlives the fixture, so stale pointers left here would be freed
        // again after the next test.
        g_madeNavs.clear();
    }
};

Nav* SeededNav(int gridSize, bool diagonal, const std::vector<Vector>& seeds) {
    Nav* nav = MadeNav(gridSize);
    nav->diagonal = diagonal;
    nav->numDirections = diagonal ? 8 : 4;
    for (const Vector& seed : seeds) AddWalkableSeed(nav, seed, Vector(0, 0, 1));
    return nav;
}

// Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function that
// returns one.
std::vector<NodeShot> Generate(int gridSize, bool diagonal, const std::vector<Vector>& seeds, int helpers) {
    Nav* nav = SeededNav(gridSize, diagonal, seeds);
    StartGenerationRun(nav);
    RunGeneration(nav, nullptr, GenerationOptions{helpers});
    EXPECT_TRUE(nav->generated);
    EXPECT_FALSE(nav->generating);
    return Snapshot(nav);
}

struct GenerationRun : ::testing::Test {
    MadeNavs madeNavs;  // before the engine, so freed after its pool has stopped
    EngineWorld engine;
    // A fatal failure here keeps the test body from running on an engine that did not start.
    void SetUp() override { ASSERT_TRUE(engine.Ready()) << engine.Error(); }
};

// The probe ladder against real boxes, through the engine's trace service:
// heights come out a hair above the surfaces, where the traces stop.
TEST_F(GenerationRun, GroundProbeOnBoxWorlds) {
    struct Case {
        const char* name;
        qmcol::Vec3 mins, maxs;  // one box over the point besides the floor; mins.z > maxs.z: none
        bool found;
        float height;
    };
    // All cases probe from (0, 0, 0) with the floor's top at 0. Tops at 25 and 30 are taken as the
    // ground, shelves at 72 and 80 are passed over for the floor below, and the column to 200
    // leaves no ground to find.
    const Case cases[] = {
        {"open floor", {0, 0, 1}, {0, 0, 0}, true, 0.0f},
        {"table top 30 up", {-20, -20, 28}, {20, 20, 30}, true, 30.0f},
        {"shelf 80 up", {-20, -20, 78}, {20, 20, 80}, true, 0.0f},
        {"shelf 72 up", {-20, -20, 70}, {20, 20, 72}, true, 0.0f},
        {"column to 25", {-20, -20, 0}, {20, 20, 25}, true, 25.0f},
        {"all starts in solid", {-20, -20, 0}, {20, 20, 200}, false, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine.world.Clear();
        engine.world.AddBox({-100, -100, -16}, {100, 100, 0});
        // The open floor case has mins.z 1 above maxs.z 0, so it adds no second box.
        if (c.mins.z <= c.maxs.z) engine.world.AddBox(c.mins, c.maxs);
        Nav* nav = MadeNav(32);
        // A marker value that shows a failed probe leaves the caller's height untouched.
        float height = -1234.0f;
        Vector normal;
        EXPECT_EQ(FindGround(nav, Vector(0, 0, 0), &height, &normal), c.found);
        if (!c.found) {
            EXPECT_EQ(height, -1234.0f);
            continue;
        }
        EXPECT_NEAR(height, c.height, 0.1f);
        EXPECT_EQ(normal.z, 1.0f);
    }
    engine.world.Clear();
    Nav* nav = MadeNav(32);
    float height = 0;
    // An empty world still counts as found: the height is 9999.9 below the point's own z of 5, and
    // a null normal is accepted.
    ASSERT_TRUE(FindGround(nav, Vector(0, 0, 5), &height, nullptr)) << "nothing below";
    EXPECT_EQ(height, 5.0f - 9999.9f);
}

TEST_F(GenerationRun, StepsTryDirectionsInOrderAndNeverStepBackOntoTheParent) {
    // The floor spans x -16 to 48 and y -16 to 16, so at a step of 32 only x 0 and 32 on the
    // middle row have ground.
    engine.world.AddBox({-16, -16, -16}, {48, 16, 0});
    Nav* nav = SeededNav(32, false, {Vector(0, 0, 0)});
    StartGenerationRun(nav);
    std::vector<std::pair<int, int>> tried;  // (node id, direction) per step
    while (!GenerateStep(nav)) tried.emplace_back(nav->currentNode ? nav->currentNode->id : -1, nav->lastDirection);
    // The east step moves the cursor to the new node before the pair is read.
    const std::vector<std::pair<int, int>> expected = {{0, 0}, {0, 1}, {1, 2}, {1, 0}, {1, 1}, {1, 2}, {0, 3}};
    // Node 0 fails in directions 0 and 1, then direction 2 creates node 1, logged as {1, 2}. Node
    // 1 fails in 0, 1 and 2; its direction 3 leads back to its parent and is missing from the
    // list. The cursor then returns to node 0 for its last direction, 3.
    EXPECT_EQ(tried, expected);
    ASSERT_EQ(nav->nodes.Count(), 2u);
    // The link west exists although node 1 never stepped that way, so the east step must have set
    // both ends.
    EXPECT_EQ(nav->nodes[1]->connections[WEST], nav->nodes[0]);
    EXPECT_EQ(nav->nodes[0]->connections[EAST], nav->nodes[1]);
    EXPECT_TRUE(GenerateStep(nav)) << "a finished run stays finished";
}

TEST_F(GenerationRun, LookaheadGivesTheSequentialGridOnTheArena) {
    engine.world.LoadDefaultArena();
    const std::vector<Vector> seeds = {Vector(0, 0, 0.1f), Vector(-300, 200, 0.1f), Vector(500, -400, 0.1f)};
    struct Case {
        int grid;
        bool diagonal;
        int helpers;
    };
    for (const Case& c : {Case{32, false, 4}, Case{32, true, 4}, Case{40, true, 1}}) {
        SCOPED_TRACE(std::to_string(c.grid) + (c.diagonal ? " diagonal, " : ", ") + std::to_string(c.helpers));
        const auto plain = Generate(c.grid, c.diagonal, seeds, 0);
        // Guards the comparison below, which two nearly empty grids would also pass.
        EXPECT_GT(plain.size(), 50u);
        EXPECT_EQ(Generate(c.grid, c.diagonal, seeds, c.helpers), plain);
    }
}

TEST_F(GenerationRun, LookaheadGivesTheSequentialGridOnRealMaps) {
    for (const char* map : {"oa_dm1", "oa_dm4", "aggressor"}) {
        SCOPED_TRACE(map);
        std::string error;
        // Stops the whole test when a map cannot be loaded, since the previous world would
        // otherwise be compared again under the new name.
        ASSERT_TRUE(engine.world.Load(std::string(kMapArchive) + ":maps/" + map + ".bsp", &error)) << error;
        const std::vector<Vector> seeds = DeathmatchSpawns(engine.world);
        ASSERT_FALSE(seeds.empty());
        for (bool diagonal : {false, true}) {
            SCOPED_TRACE(diagonal ? "8 directions" : "4 directions");
            const auto plain = Generate(32, diagonal, seeds, 0);
            EXPECT_GT(plain.size(), 500u);
            EXPECT_EQ(Generate(32, diagonal, seeds, 4), plain);
        }
    }
}

// A setting changed in the middle of a run applies to the steps after it, so
// a look-ahead traced before the change must not be used.
TEST_F(GenerationRun, SettingsChangedMidRunDiscardTheLookahead) {
    engine.world.LoadDefaultArena();
    // Both runs make the same edits at the same step counts; only the pointer handed to
    // GenerateStep differs.
    auto run = [](bool lookahead) {
        Nav* nav = SeededNav(32, true, {Vector(0, 0, 0.1f)});
        StartGenerationRun(nav);
        GenerationLookahead ahead(TestServices().threadPool, 4);
        for (int step = 0; !GenerateStep(nav, lookahead ? &ahead : nullptr); ++step) {
            // The body runs after the step it counts from 0, so this edit follows the 201st call
            // and first affects the 202nd.
            if (step == 200) SetGridSize(nav, 24);
            if (step == 400) nav->mask = 0;  // nothing solid any more
            if (step == 600) nav->connectOffset = Vector(0, 0, 40);
            // Cuts both runs at the same step if they have not ended by then, which keeps their
            // snapshots comparable.
            if (step == 5000) break;
        }
        return Snapshot(nav);
    };
    const auto plain = run(false);
    EXPECT_GT(plain.size(), 100u);
    EXPECT_EQ(run(true), plain);
}

// With room for work ahead of only a few nodes, steps of the others are
// traced when the run comes to them (and still shared out): same grid.
TEST_F(GenerationRun, LookaheadWithLittleRoomGivesTheSequentialGrid) {
    engine.world.LoadDefaultArena();
    for (bool diagonal : {false, true}) {
        SCOPED_TRACE(diagonal ? "8 directions" : "4 directions");
        Nav* plain = SeededNav(32, diagonal, {Vector(0, 0, 0.1f)});
        StartGenerationRun(plain);
        while (!GenerateStep(plain)) {
        }
        Nav* ahead = SeededNav(32, diagonal, {Vector(0, 0, 0.1f)});
        StartGenerationRun(ahead);
        // Stepped by hand rather than through RunGeneration, so that the room can be set to 3 and
        // the counters read afterwards.
        GenerationLookahead lookahead(TestServices().threadPool, 4, 3);
        while (!GenerateStep(ahead, &lookahead)) {
        }
        EXPECT_GT(plain->nodes.Count(), 1000u);
        EXPECT_EQ(Snapshot(ahead), Snapshot(plain));
        EXPECT_GT(lookahead.GetStats().inlined, lookahead.GetStats().used) << "the room was not the limit";
    }
}

TEST_F(GenerationRun, LookaheadAnswersStepsFromThePool) {
    engine.world.LoadDefaultArena();
    Nav* nav = SeededNav(32, true, {Vector(0, 0, 0.1f)});
    StartGenerationRun(nav);
    GenerationLookahead ahead(TestServices().threadPool, 4);
    while (!GenerateStep(nav, &ahead)) {
    }
    const GenerationLookahead::Stats stats = ahead.GetStats();
    EXPECT_GT(stats.queued, 0);
    EXPECT_GT(stats.used, 0) << "no step took its outcome from a worker";
    // Workers may trace outcomes that no step takes, so the two counts need not be equal, but a
    // used one must have been traced.
    EXPECT_LE(stats.used, stats.workerTraced);
    std::printf("look-ahead: %ld queued, %ld used, %ld traced inline, %ld waited, %ld traced by workers\n",
                stats.queued, stats.used, stats.inlined, stats.waited, stats.workerTraced);
}

// Four runs, each on a pool worker of a four-worker pool, so that no worker is
// left for their look-ahead: every run must trace its own steps and finish.
TEST_F(GenerationRun, FourRunsOnTheBusyPoolFinish) {
    engine.world.LoadDefaultArena();
    const std::vector<Vector> seeds = {Vector(0, 0, 0.1f)};
    const auto plain = Generate(32, true, seeds, 0);

    // Counts its own references, starting at 1. The test keeps no pointer to it after queueing,
    // and whoever drops the last reference deletes it.
    struct RunCall final : IRefCountedCall {
        Nav* nav;
        std::atomic<bool>* done;
        std::atomic<int> refs{1};
        RunCall(Nav* n, std::atomic<bool>* d) : nav(n), done(d) {}
        void AddRef() override { ++refs; }
        void Release() override {
            if (--refs == 0) delete this;
        }
        void Run() override {
            RunGeneration(nav, nullptr);
            // Set last, so a test thread that reads true also sees the finished grid and may take
            // its snapshot.
            done->store(true);
        }
    };
    std::vector<Nav*> navs;
    std::atomic<bool> done[4] = {};
    for (int i = 0; i < 4; ++i) {
        navs.push_back(SeededNav(32, true, seeds));
        StartGenerationRun(navs.back());
        PoolJob* job = nullptr;
        QueueCall(engine.Pool(), new RunCall(navs.back(), &done[i]), &job, "generation", JOB_FLAG_TAKE_CALL);
        // The job handle is not needed for waiting, as the done flags tell when a run ends.
        if (job) ReleaseJob(job);
    }
    // One deadline for all four runs together, not five minutes for each.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    for (int i = 0; i < 4; ++i) {
        while (!done[i].load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(done[i].load()) << "run " << i << " did not finish";
        EXPECT_EQ(Snapshot(navs[i]), plain);
    }
}

TEST_F(GenerationRun, AbortStopsBetweenSteps) {
    engine.world.LoadDefaultArena();
    Nav* nav = SeededNav(32, true, {Vector(0, 0, 0.1f)});
    StartGenerationRun(nav);
    // Raised before the run begins, yet one step is still made: the flag takes effect after a
    // step, not before the first.
    std::atomic<bool> abort{true};
    RunGeneration(nav, &abort);
    Nav* oneStep = SeededNav(32, true, {Vector(0, 0, 0.1f)});
    StartGenerationRun(oneStep);
    GenerateStep(oneStep);
    EXPECT_EQ(Snapshot(nav), Snapshot(oneStep)) << "one step, from the seed";
    EXPECT_FALSE(nav->generated);
    // An aborted run stays marked as in progress, neither finished nor reset.
    EXPECT_TRUE(nav->generating);
}

}  // namespace
