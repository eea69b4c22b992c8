// One-way drops and jumps on real maps: every drop link sampled is one a
// player can take (the fall is clear for a player box, the landing
// walkable), and tracing ahead on the pool gives the sequential grid with
// drops and jumps on, as it does without.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../support/test_services.h"
#include "../support/engine_world.h"
#include "engine/trace.h"
#include "generation/generation.h"
#include "generation/ground.h"
#include "graph/nav.h"

namespace {

constexpr const char* kMapArchive = QM_OPENARENA_MAPS;

struct OneWayLink {
    const Node* from;
    const Node* to;
};

// The slot links of `nav` that have no link back and go down by more than
// the walking limit (drops) or up by more than a grid step (jumps).
std::vector<OneWayLink> OneWayLinks(const Nav* nav, bool drops) {
    std::vector<OneWayLink> found;
    for (const Node* node : nav->nodes) {
        for (int d = 0; d < NUM_DIRECTIONS_MAX; ++d) {
            const Node* to = node->connections[d];
            if (!to || to->connections[OppositeDirection(d)] == node) continue;
            const float down = node->pos.z - to->pos.z;
            if (drops ? down > 30.0f : -down > static_cast<float>(nav->gridSize) + 0.1f) found.push_back({node, to});
        }
    }
    return found;
}

// A player's box as the game holds it (origin 24 wu above the feet), swept
// from `a` to `b` (feet positions) under the Nav's mask.
bool PlayerSweepClear(const Nav* nav, const Vector& a, const Vector& b) {
    const Vector up(0, 0, 24);
    TraceRayDesc ray;
    InitBoxRay(ray, a + up, b + up, Vector(-15, -15, -24), Vector(15, 15, 32));
    TraceResult result{};
    CastTrace(*nav->traceContext, ray, static_cast<uint32_t>(nav->mask), &result);
    return result.fraction >= 1.0f && !result.startSolid && !result.allSolid;
}

Nav* Generated(const std::vector<Vector>& seeds, float maxDrop, float maxJump, int helpers) {
    Nav* nav = ConstructNav(32, TestServices());
    nav->diagonal = true;
    nav->numDirections = 8;
    nav->maxDrop = maxDrop;
    nav->maxJump = maxJump;
    for (const Vector& seed : seeds) AddWalkableSeed(nav, seed, Vector(0, 0, 1));
    StartGenerationRun(nav);
    RunGeneration(nav, nullptr, GenerationOptions{helpers});
    return nav;
}

struct NavDeleter {
    void operator()(Nav* nav) const { FreeNav(nav); }
};
using NavPtr = std::unique_ptr<Nav, NavDeleter>;

}  // namespace

TEST(GenerationDrops, SampledDropLinksAreClearForAPlayerOnRealMaps) {
    EngineWorld engine;
    ASSERT_TRUE(engine.Ready()) << engine.Error();
    std::mt19937 random(22);
    for (const char* map : {"kaos", "oa_dm2", "suspended"}) {
        SCOPED_TRACE(map);
        std::string error;
        ASSERT_TRUE(engine.world.Load(std::string(kMapArchive) + ":maps/" + map + ".bsp", &error)) << error;
        NavPtr plain(Generated(DeathmatchSpawns(engine.world), 30.0f, 0.0f, 4));
        NavPtr nav(Generated(DeathmatchSpawns(engine.world), 512.0f, 48.0f, 4));
        EXPECT_TRUE(OneWayLinks(plain.get(), true).empty()) << "no drops at the default height";
        EXPECT_GT(nav->nodes.Count(), plain->nodes.Count()) << "drops reach more of the map";
        std::vector<OneWayLink> drops = OneWayLinks(nav.get(), true);
        ASSERT_GE(drops.size(), 20u);
        std::shuffle(drops.begin(), drops.end(), random);
        for (std::size_t i = 0; i < 20; ++i) {
            const Vector a = drops[i].from->pos, b = drops[i].to->pos;
            SCOPED_TRACE(std::to_string(a.x) + " " + std::to_string(a.y) + " " + std::to_string(a.z) + " -> " +
                         std::to_string(b.z));
            EXPECT_LE(a.z - b.z, 512.0f);
            // Walk off a step's height above the ground, then fall.
            const Vector lift(0, 0, kPlayerSweepLift);
            const Vector over(b.x, b.y, a.z);
            EXPECT_TRUE(PlayerSweepClear(nav.get(), a + lift, over + lift)) << "walking off";
            EXPECT_TRUE(PlayerSweepClear(nav.get(), over + lift, b + lift)) << "falling";
            float height = 0;
            Vector normal;
            ASSERT_TRUE(FindGround(nav.get(), b, &height, &normal));
            EXPECT_GE(normal.z, 0.65f) << "landing walkable";
        }
        for (const OneWayLink& jump : OneWayLinks(nav.get(), false)) {
            EXPECT_LE(jump.to->pos.z - jump.from->pos.z, 48.0f);
            EXPECT_TRUE(PlayerSweepClear(nav.get(), jump.from->pos + Vector(0, 0, kPlayerSweepLift),
                                         Vector(jump.from->pos.x, jump.from->pos.y, jump.to->pos.z + kPlayerSweepLift)))
                << "jumping up";
        }
    }
}

TEST(GenerationDrops, LookaheadGivesTheSequentialGridWithDropsAndJumps) {
    EngineWorld engine;
    ASSERT_TRUE(engine.Ready()) << engine.Error();
    std::string error;
    ASSERT_TRUE(engine.world.Load(std::string(kMapArchive) + ":maps/wrackdm17.bsp", &error)) << error;
    const std::vector<Vector> seeds = DeathmatchSpawns(engine.world);
    NavPtr sequential(Generated(seeds, 512.0f, 48.0f, 0));
    NavPtr ahead(Generated(seeds, 512.0f, 48.0f, 4));
    ASSERT_EQ(ahead->nodes.Count(), sequential->nodes.Count());
    EXPECT_FALSE(OneWayLinks(sequential.get(), true).empty());
    for (std::size_t i = 0; i < sequential->nodes.Count(); ++i) {
        const Node* a = sequential->nodes[i];
        const Node* b = ahead->nodes[i];
        ASSERT_TRUE(a->pos.x == b->pos.x && a->pos.y == b->pos.y && a->pos.z == b->pos.z) << i;
        ASSERT_EQ(a->scannedDirections, b->scannedDirections) << i;
        for (int d = 0; d < NUM_DIRECTIONS_MAX; ++d)
            ASSERT_EQ(a->connections[d] ? a->connections[d]->id : -1, b->connections[d] ? b->connections[d]->id : -1)
                << i << " " << d;
    }
}
