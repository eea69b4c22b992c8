// The tracer on small worlds: lines and boxes against faces, edges and
// corners; starts on and in solids; the content mask; the entity filter.
#include <cmath>

#include "collision_test_util.h"

namespace {

using namespace qmtest;
using qmcol::TraceHit;
using qmcol::Vec3;
using qmcol::World;

// The cases subtract this from the start distance, so a stop is expected 1/32 unit in front of the
// plane. Down from z 10 to z -10 over the floor that is (10 - 0.03125) / 20 = 0.4984375, which
// leaves the end at z 0.03125.
constexpr float kEps = 0.03125f;  // the tracer's clip epsilon, as seen from outside
// The cases expect Line's default mask to leave this bit out, so a trace stops at the volume when
// its own mask names it.
constexpr uint32_t kWater = 0x20;

// Floor z [-16, 0] over x, y [-256, 256]; a block x [20, 40], y [-10, 10],
// z [0, 20]; a player-clip wall x [-60, -50]; a water volume x [100, 140];
// a wedge (45 degree ramp rising towards +x) x [-200, -100], y [100, 160];
// entities: 0 group 5 at x [60, 70], 1 group 0 at x [80, 90], 2 group 0 with
// contents 0x40 at x [-40, -30] (all y [-10, 10], z [0, 30]).
void SmallWorld(World* w) {
    w->Clear();
    w->AddBox({-256, -256, -16}, {256, 256, 0});
    w->AddBox({20, -10, 0}, {40, 10, 20});
    w->AddBox({-60, -50, 0}, {-50, 50, 100}, qmcol::CONTENTS_PLAYERCLIP);
    w->AddBox({100, -50, 0}, {140, 50, 60}, kWater);
    // The plane is -s*x + s*z <= 200*s, and s gives it a unit normal. The ramp top is at z 0 for x
    // -200 and at z 100 for x -100.
    const float s = std::sqrt(0.5f);
    // Five planes are enough: the slope meets z 0 at x -200, so no plane is needed on the low
    // side. The macro returns from this function alone, which must therefore stay void.
    ASSERT_TRUE(w->AddBrush({{{-s, 0, s}, 200 * s},  // z <= x + 200: the ramp
                             {{1, 0, 0}, -100},
                             {{0, 0, -1}, 0},
                             {{0, 1, 0}, 160},
                             {{0, -1, 0}, -100}}));
    // Entities are numbered in the order they are added, and the cases expect 1 and 2 by number,
    // so a new entity belongs after these three.
    w->AddEntity({60, -10, 0}, {70, 10, 30}, 5);
    w->AddEntity({80, -10, 0}, {90, 10, 30}, 0);
    w->AddEntity({-40, -10, 0}, {-30, 10, 30}, 0, 0x40);
}

// Returning false lets the trace pass through the entity. The user pointer is an optional call
// counter, so null is allowed.
bool SkipGroup5(void* calls, int, int group, uint32_t) {
    if (calls) ++*static_cast<int*>(calls);
    return group != 5;
}

struct Case {
    const char* name;
    qmcol::TraceQuery query;
    float fraction;  // expected, or NAN to check "below 1" only
    // Zero when no surface stops the trace, which includes a start in solid that then gets clear.
    Vec3 normal;
    // Starting inside and getting out sets the first flag alone. A move wholly inside sets both
    // and has fraction 0.
    bool startSolid, allSolid;
    // 0 when nothing is touched. A start in solid reports the solid's contents even if the move
    // then runs to fraction 1.
    uint32_t contents;
    // The entity's index, or -1 for a world brush or no hit.
    int entity;
};

// Fraction of a move from distance d1 in front of a plane to d2 behind it.
float Stop(float d1, float d2) { return (d1 - kEps) / (d1 - d2); }

TEST(Trace, SmallWorldCases) {
    World world;
    SmallWorld(&world);
    // The origin is at the middle of the box's bottom, so a side face stops it 4 units early.
    // Towards the block face at x 20 from x 0 to x 30 the distances are 16 and -14.
    const Vec3 box0{-4, -4, 0}, box1{4, 4, 8};
    const float s = std::sqrt(0.5f);
    // Expected values are worked out by hand from SmallWorld. In the corner edge case the x and y
    // faces are both reached at 16/30 of the move, and the tie must go to the x face. Over the
    // ramp's top edge, the slope and the end face, each pushed out by the box, would overlap at z
    // 105 for x -99 to -96; the bevel z <= 100 is what keeps that gap clear.
    const Case cases[] = {
        {"down onto the floor", Line(V(0, 50, 10), V(0, 50, -10)), Stop(10, -10), V(0, 0, 1), false, false, 1, -1},
        {"up, clear", Line(V(0, 50, 10), V(0, 50, 500)), 1.0f, V(0, 0, 0), false, false, 0, -1},
        {"into the block face", Line(V(0, 0, 10), V(60, 0, 10)), Stop(20, -40), V(-1, 0, 0), false, false, 1, -1},
        {"onto the block top", Line(V(30, 0, 50), V(30, 0, 0)), Stop(30, -20), V(0, 0, 1), false, false, 1, -1},
        {"long diagonal, clear", Line(V(-250, -250, 1), V(250, -250, 400)), 1.0f, V(0, 0, 0), false, false, 0, -1},
        // A start on a face is inside the brush, as in a game engine.
        {"start on the floor, leave", Line(V(0, 50, 0), V(0, 50, 50)), 1.0f, V(0, 0, 0), true, false, 1, -1},
        {"start on the floor, push through", Line(V(0, 50, 0), V(0, 50, -50)), 1.0f, V(0, 0, 0), true, false, 1, -1},
        {"slide along the floor", Line(V(-10, 50, 0), V(10, 60, 0)), 0.0f, V(0, 0, 0), true, true, 1, -1},
        {"a hair above the floor, going in", Line(V(0, 50, 0.01f), V(0, 50, -10)), 0.0f, V(0, 0, 1), false, false, 1,
         -1},
        {"a hair above the floor, going out", Line(V(0, 50, 0.01f), V(0, 50, 50)), 1.0f, V(0, 0, 0), false, false, 0,
         -1},
        {"start in the block, get out", Line(V(30, 0, 10), V(30, 0, 50)), 1.0f, V(0, 0, 0), true, false, 1, -1},
        {"all in the block", Line(V(25, 0, 5), V(35, 0, 15)), 0.0f, V(0, 0, 0), true, true, 1, -1},
        {"start in the block, hit the floor", Line(V(30, 0, 10), V(30, 0, -10)), Stop(10, -10), V(0, 0, 1), true, false, 1, -1},
        {"player clip, solid mask", Line(V(-80, 0, 50), V(-20, 0, 50)), 1.0f, V(0, 0, 0), false, false, 0, -1},
        {"player clip, clip mask", Line(V(-80, 0, 50), V(-20, 0, 50), qmcol::CONTENTS_PLAYERCLIP), Stop(20, -40),
         V(-1, 0, 0), false, false, qmcol::CONTENTS_PLAYERCLIP, -1},
        {"water, solid mask", Line(V(120, 0, 100), V(120, 0, 10)), 1.0f, V(0, 0, 0), false, false, 0, -1},
        {"water, water mask", Line(V(120, 0, 100), V(120, 0, 10), kWater), Stop(40, -50), V(0, 0, 1), false, false,
         kWater, -1},
        {"group 5 passed, group 0 hit", Line(V(50, 0, 10), V(95, 0, 10)), Stop(30, -15), V(-1, 0, 0), false, false, 1,
         1},
        {"entity contents outside the mask", Line(V(-45, 0, 10), V(-25, 0, 10)), 1.0f, V(0, 0, 0), false, false, 0, -1},
        {"entity contents in the mask", Line(V(-45, 0, 10), V(-25, 0, 10), 0x40), Stop(5, -15), V(-1, 0, 0), false,
         false, 0x40, 2},
        {"ramp face", Line(V(-150, 130, 100), V(-150, 130, 0)), Stop(50 * s, -50 * s), V(-s, 0, s), false, false, 1,
         -1},
        {"box on the floor, slide", Hull(V(0, 50, 0), V(10, 80, 0), box0, box1), 0.0f, V(0, 0, 0), true, true, 1, -1},
        {"box a hair above the floor, slide", Hull(V(0, 50, 0.01f), V(10, 80, 0.01f), box0, box1), 1.0f, V(0, 0, 0),
         false, false, 0, -1},
        {"box into the block face", Hull(V(0, 0, 5), V(30, 0, 5), box0, box1), Stop(16, -14), V(-1, 0, 0), false,
         false, 1, -1},
        {"box passing the block's side", Hull(V(18, 14.01f, 40), V(18, 14.01f, 10), box0, box1), 1.0f, V(0, 0, 0),
         false, false, 0, -1},
        // Exactly touching a side counts as over the block, as for any brush
        // tracer: the top stops it.
        {"box touching the block's side", Hull(V(18, 14, 40), V(18, 14, 10), box0, box1), Stop(20, -10), V(0, 0, 1),
         false, false, 1, -1},
        {"box over the block's corner onto its top", Hull(V(10, -20, 30), V(30, 0, 10), box0, box1), Stop(10, -10),
         V(0, 0, 1), false, false, 1, -1},
        {"box into the block's corner edge", Hull(V(0, -30, 5), V(30, 0, 5), box0, box1), Stop(16, -14),
         V(-1, 0, 0), false, false, 1, -1},
        {"box in the block", Hull(V(30, 0, 5), V(31, 0, 5), box0, box1), 0.0f, V(0, 0, 0), true, true, 1, -1},
        // Just above the ramp's top edge: a box clears it only if the brush
        // carries the bevel at that edge.
        {"box over the ramp's top edge", Hull(V(-130, 130, 105), V(-70, 130, 105), box0, box1), 1.0f, V(0, 0, 0),
         false, false, 0, -1},
        {"box into the ramp's end", Hull(V(-90, 130, 50), V(-130, 130, 50), box0, box1), Stop(6, -34), V(1, 0, 0),
         false, false, 1, -1},
    };
    for (const Case& c : cases) {
        // Both tracers must meet the same hand-made values, so an error common to the two still
        // shows.
        for (bool reference : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (reference ? " (reference)" : ""));
            TraceHit hit;
            if (reference)
                world.TraceReference(c.query, SkipGroup5, nullptr, &hit);
            else
                world.Trace(c.query, SkipGroup5, nullptr, &hit);
            // Clear and blocked moves must give exact values. A start 0.01 above the floor is
            // already within kEps, so its negative fraction has to be clamped to exactly 0.
            if (c.fraction == 1.0f || c.fraction == 0.0f)
                EXPECT_EQ(hit.fraction, c.fraction);
            else
                EXPECT_NEAR(hit.fraction, c.fraction, 2e-6f);
            EXPECT_NEAR(hit.normal.x, c.normal.x, 1e-6f);
            EXPECT_NEAR(hit.normal.y, c.normal.y, 1e-6f);
            EXPECT_NEAR(hit.normal.z, c.normal.z, 1e-6f);
            EXPECT_EQ(hit.startSolid, c.startSolid);
            EXPECT_EQ(hit.allSolid, c.allSolid);
            EXPECT_EQ(hit.contents, c.contents);
            EXPECT_EQ(hit.entity, c.entity);
            const qmcol::TraceQuery& q = c.query;
            const float f = hit.fraction;
            // The end must follow this formula bit for bit, also at fraction 1, where start + (end
            // - start) can round to something other than the query's end.
            EXPECT_EQ(hit.endPos.x, q.start.x + f * (q.end.x - q.start.x));
            EXPECT_EQ(hit.endPos.y, q.start.y + f * (q.end.y - q.start.y));
            EXPECT_EQ(hit.endPos.z, q.start.z + f * (q.end.z - q.start.z));
        }
    }
}

TEST(Trace, StopsJustShortOfTheSurface) {
    World world;
    SmallWorld(&world);
    // From 9999.9 the move ends exactly on the floor plane, and must still stop short of it.
    for (float height : {1.0f, 7.5f, 100.0f, 9999.9f}) {
        TraceHit hit;
        world.Trace(Line(V(3, 70, height), V(3, 70, height - 9999.9f)), nullptr, nullptr, &hit);
        EXPECT_GT(hit.endPos.z, 0.0f) << height;
        // The second kEps leaves room for rounding: one float step just below fraction 1 is about
        // 6e-8, which over 9999.9 units moves the end by about 0.0006.
        EXPECT_LT(hit.endPos.z, 2 * kEps) << height;
        // The next trace from there is clear of the floor, not start-solid.
        TraceHit again;
        // The box's bottom is at the stop point itself, and touching a face counts as inside, so
        // this fails unless the first trace ended strictly above the floor.
        world.Trace(Hull(hit.endPos, V(50, 90, hit.endPos.z), V(-16, -16, 0), V(16, 16, 72)), nullptr, nullptr,
                    &again);
        EXPECT_FALSE(again.startSolid) << height;
    }
}

TEST(Trace, FilterIsAskedOnlyAboutEntitiesInTheMask) {
    World world;
    SmallWorld(&world);
    int calls = 0;
    TraceHit hit;
    // The line crosses entity 2 alone, so a filter call here could come only from an entity the
    // mask should have dropped first.
    world.Trace(Line(V(-45, 0, 10), V(-25, 0, 10)), SkipGroup5, &calls, &hit);
    EXPECT_EQ(calls, 0);  // entity 2 has contents 0x40 only
    // Entity 0 is the one in the way. The filter is asked about it once and refuses it, so the
    // move runs clear.
    world.Trace(Line(V(55, 0, 10), V(75, 0, 10)), SkipGroup5, &calls, &hit);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(hit.fraction, 1.0f);
    world.Trace(Line(V(55, 0, 10), V(75, 0, 10)), nullptr, nullptr, &hit);  // no filter: every entity hits
    EXPECT_EQ(hit.entity, 0);
    EXPECT_LT(hit.fraction, 1.0f);
}

TEST(Trace, ClearTracesAcrossALargeWorldAreExactlyOne) {
    World world;
    // A 64 x 64 field of pillars with corridors between them.
    for (int i = 0; i < 64; ++i)
        for (int j = 0; j < 64; ++j)
            world.AddBox(V(i * 256.0f, j * 256.0f, 0), V(i * 256.0f + 128, j * 256.0f + 128, 512));
    std::mt19937 random(7);
    // Lanes stop at 62 because lane 63 has no row of pillars on its far side.
    std::uniform_int_distribution<int> lane(0, 62);
    std::uniform_real_distribution<float> along(-100.0f, 16500.0f), inLane(130.0f, 254.0f);
    for (int k = 0; k < 500; ++k) {
        const float y = lane(random) * 256.0f + inLane(random);
        const qmcol::TraceQuery q = Line(V(along(random), y, 100), V(along(random), y, 400));
        TraceHit hit;
        world.Trace(q, nullptr, nullptr, &hit);
        ASSERT_EQ(hit.fraction, 1.0f) << k;
        // Compared with the computed sum, not with the query's end, since the subtraction and
        // addition may round.
        ASSERT_EQ(hit.endPos.x, q.start.x + (q.end.x - q.start.x));
        ASSERT_EQ(hit.endPos.z, q.start.z + (q.end.z - q.start.z));
        ASSERT_FALSE(hit.startSolid);
    }
}

TEST(Trace, RefusesNonFiniteAndHugeInput) {
    World world;
    SmallWorld(&world);
    // 3e9 is finite, but is expected to be refused for its size.
    const float bad[] = {NAN, INFINITY, -INFINITY, 3e9f};
    for (float v : bad) {
        for (int field = 0; field < 4; ++field) {
            qmcol::TraceQuery q = Line(V(0, 50, 10), V(0, 50, -10));
            (field == 0 ? q.start.x : field == 1 ? q.end.z : field == 2 ? q.mins.y : q.maxs.x) = v;
            TraceHit hit;
            world.Trace(q, nullptr, nullptr, &hit);
            // A refused query reads as stuck in solid, so a caller that goes by the fraction alone
            // does not move.
            EXPECT_TRUE(hit.startSolid && hit.allSolid) << v << " in field " << field;
            EXPECT_EQ(hit.fraction, 0.0f);
            EXPECT_EQ(hit.entity, -1);
        }
    }
}

TEST(Brush, RefusesUnboundedEmptyAndNonFinite) {
    World world;
    // A plane keeps the points with normal * p <= distance. The fourth set asks for x <= -1 and x
    // >= 1 at once, so nothing is left; the last two have a NaN distance and a zero normal.
    const std::vector<std::vector<qmcol::Plane>> bad = {
        {},
        {{{0, 0, 1}, 0}, {{0, 0, -1}, 16}},                                           // a slab: unbounded
        {{{1, 0, 0}, 1}, {{-1, 0, 0}, 1}, {{0, 1, 0}, 1}, {{0, -1, 0}, 1}, {{0, 0, 1}, 1}},  // open at the bottom
        {{{1, 0, 0}, -1}, {{-1, 0, 0}, -1}, {{0, 1, 0}, 1}, {{0, -1, 0}, 1}, {{0, 0, 1}, 1}, {{0, 0, -1}, 1}},  // empty
        {{{1, 0, 0}, NAN}, {{-1, 0, 0}, 1}, {{0, 1, 0}, 1}, {{0, -1, 0}, 1}, {{0, 0, 1}, 1}, {{0, 0, -1}, 1}},
        {{{0, 0, 0}, 1}, {{-1, 0, 0}, 1}, {{0, 1, 0}, 1}, {{0, -1, 0}, 1}, {{0, 0, 1}, 1}, {{0, 0, -1}, 1}},
    };
    for (std::size_t i = 0; i < bad.size(); ++i) EXPECT_FALSE(world.AddBrush(bad[i])) << i;
    // A refused brush must leave nothing behind in the world.
    EXPECT_EQ(world.BrushCount(), 0u);
    // Unnormalised normals are accepted and normalised.
    EXPECT_TRUE(world.AddBrush(
        {{{2, 0, 0}, 2}, {{-1, 0, 0}, 1}, {{0, 3, 0}, 3}, {{0, -1, 0}, 1}, {{0, 0, 1}, 1}, {{0, 0, -5}, 5}}));
    // Scaling a normal has to scale its distance too: 2x <= 2 becomes x <= 1, and the brush is the
    // cube from -1 to 1. Its top at z 1 is 9 below the start and 11 above the end.
    TraceHit hit;
    world.Trace(Line(V(0, 0, 10), V(0, 0, -10)), nullptr, nullptr, &hit);
    EXPECT_NEAR(hit.fraction, Stop(9, -11), 2e-6f);
}

}  // namespace
