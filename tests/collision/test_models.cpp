// Inline models of a real map: each brush entity's box, and a door made
// passable for traces and solid again, with the traces agreeing with the
// linear reference in both states.
#include <cstdlib>

#include "collision_test_util.h"

namespace {

using namespace qmtest;
using qmcol::TraceHit;
using qmcol::World;

int ModelOf(const qmcol::MapEntity& e) {
    for (const auto& [key, value] : e.keyValues)
        if (key == "model" && value.size() > 1 && value[0] == '*') return std::atoi(value.c_str() + 1);
    return 0;
}

const qmcol::MapEntity* FindModel(const World& world, int model) {
    for (const qmcol::MapEntity& e : world.MapEntities())
        if (ModelOf(e) == model) return &e;
    return nullptr;
}

// oa_dm3's door "*5" shuts the way to one spawn point: a line through its
// middle along y hits it while it is closed.
TEST(MapModels, DoorOpensForTracesAndClosesAgain) {
    World world;
    std::string error;
    ASSERT_TRUE(world.Load(MapPath("oa_dm3"), &error)) << error;
    ASSERT_GT(world.ModelCount(), 9);
    const qmcol::MapEntity* door = FindModel(world, 5);
    ASSERT_NE(door, nullptr);
    EXPECT_EQ(door->className, "func_door");
    qmcol::Vec3 lo, hi;
    ASSERT_TRUE(world.ModelBounds(5, &lo, &hi));
    EXPECT_NEAR(lo.x, 456, 1e-3);
    EXPECT_NEAR(hi.x, 560, 1e-3);
    EXPECT_NEAR(lo.y, 692, 1e-3);
    EXPECT_NEAR(hi.y, 700, 1e-3);
    const float mx = (lo.x + hi.x) / 2, mz = (lo.z + hi.z) / 2;
    const qmcol::TraceQuery through = Line(V(mx, lo.y - 4, mz), V(mx, hi.y + 4, mz));
    const qmcol::TraceQuery box = Hull(V(mx, lo.y - 20, mz), V(mx, hi.y + 20, mz), V(-15, -15, -24), V(15, 15, 32));
    const std::size_t brushes = world.BrushCount();

    auto check = [&](bool open) {
        for (const qmcol::TraceQuery& q : {through, box}) {
            TraceHit fast, slow;
            world.Trace(q, nullptr, nullptr, &fast);
            world.TraceReference(q, nullptr, nullptr, &slow);
            EXPECT_TRUE(SameHit(fast, slow));
            if (open) {
                EXPECT_EQ(fast.fraction, 1.0f);
            } else {
                EXPECT_LT(fast.fraction, 1.0f);
            }
        }
        EXPECT_EQ(world.IsModelPassable(5), open);
    };
    check(false);
    EXPECT_TRUE(world.SetModelPassable(5, true));
    check(true);
    EXPECT_TRUE(world.SetModelPassable(5, true));  // twice is once
    check(true);
    EXPECT_TRUE(world.SetModelPassable(5, false));
    check(false);
    EXPECT_TRUE(world.SetModelPassable(5, false));
    check(false);
    EXPECT_EQ(world.BrushCount(), brushes);
}

// The world model and models the map does not have are refused; a trigger's
// box is there although the trigger never collides.
TEST(MapModels, BoundsAndRefusals) {
    World world;
    std::string error;
    ASSERT_TRUE(world.Load(MapPath("oa_dm3"), &error)) << error;
    EXPECT_FALSE(world.SetModelPassable(0, true));
    EXPECT_FALSE(world.SetModelPassable(-1, true));
    EXPECT_FALSE(world.SetModelPassable(world.ModelCount(), true));
    EXPECT_FALSE(world.IsModelPassable(0));
    EXPECT_FALSE(world.ModelBounds(world.ModelCount(), nullptr, nullptr));
    EXPECT_FALSE(world.ModelBounds(-1, nullptr, nullptr));
    const qmcol::MapEntity* teleporter = FindModel(world, 3);
    ASSERT_NE(teleporter, nullptr);
    EXPECT_EQ(teleporter->className, "trigger_teleport");
    qmcol::Vec3 lo, hi;
    ASSERT_TRUE(world.ModelBounds(3, &lo, &hi));
    EXPECT_NEAR(lo.x, -520, 1e-3);
    EXPECT_NEAR(hi.z, 48, 1e-3);
    // Inside the trigger's box there is nothing to hit.
    TraceHit hit;
    world.Trace(Line(V(-508, -448, 40), V(-508, -448, 8)), nullptr, nullptr, &hit);
    EXPECT_EQ(hit.fraction, 1.0f);
    // The arena has no map models.
    World arena;
    arena.LoadDefaultArena();
    EXPECT_EQ(arena.ModelCount(), 0);
    EXPECT_FALSE(arena.SetModelPassable(1, true));
}

// A model placed by its entity's origin: the box follows the origin, and a
// lift made passable and solid again is unchanged for every random trace.
TEST(MapModels, PassableAndBackTracesAsBefore) {
    World world;
    std::string error;
    ASSERT_TRUE(world.Load(MapPath("oa_dm2"), &error)) << error;
    std::vector<int> movers;
    for (const qmcol::MapEntity& e : world.MapEntities())
        if (e.className.rfind("func_", 0) == 0 && ModelOf(e) > 0) movers.push_back(ModelOf(e));
    ASSERT_GT(movers.size(), 10u);
    std::mt19937 random(7);
    auto u = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(random); };
    std::vector<qmcol::TraceQuery> queries;
    for (int m : movers) {
        qmcol::Vec3 lo, hi;
        ASSERT_TRUE(world.ModelBounds(m, &lo, &hi));
        for (int k = 0; k < 10; ++k) {
            const qmcol::Vec3 s{u(lo.x - 64, hi.x + 64), u(lo.y - 64, hi.y + 64), u(lo.z - 64, hi.z + 64)};
            const qmcol::Vec3 e{u(lo.x, hi.x), u(lo.y, hi.y), u(lo.z, hi.z)};
            queries.push_back(k % 2 ? Line(s, e) : Hull(s, e, V(-15, -15, -24), V(15, 15, 32)));
        }
    }
    std::vector<TraceHit> before(queries.size());
    for (std::size_t i = 0; i < queries.size(); ++i) world.Trace(queries[i], nullptr, nullptr, &before[i]);
    for (int m : movers) ASSERT_TRUE(world.SetModelPassable(m, true));
    int changed = 0;
    for (std::size_t i = 0; i < queries.size(); ++i) {
        TraceHit fast, slow;
        world.Trace(queries[i], nullptr, nullptr, &fast);
        world.TraceReference(queries[i], nullptr, nullptr, &slow);
        ASSERT_TRUE(SameHit(fast, slow)) << i;
        changed += !SameHit(fast, before[i]);
    }
    EXPECT_GT(changed, 0);
    for (int m : movers) ASSERT_TRUE(world.SetModelPassable(m, false));
    for (std::size_t i = 0; i < queries.size(); ++i) {
        TraceHit again;
        world.Trace(queries[i], nullptr, nullptr, &again);
        ASSERT_TRUE(SameHit(again, before[i])) << i;
    }
}

}  // namespace
