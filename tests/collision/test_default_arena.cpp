// The embedded default arena has the features its layout comment lists,
// where it lists them.
#include "collision_test_util.h"

namespace {

using namespace qmtest;
using qmcol::TraceHit;
using qmcol::World;

bool SkipGroup5(void*, int, int group, uint32_t) { return group != 5; }

float GroundAt(const World& w, float x, float y, float from, qmcol::Vec3* normal = nullptr) {
    TraceHit hit;
    w.Trace(Line(V(x, y, from), V(x, y, from - 9999.9f)), SkipGroup5, nullptr, &hit);
    if (normal) *normal = hit.normal;
    return hit.endPos.z;
}

TEST(DefaultArena, Layout) {
    World w;
    w.LoadDefaultArena();
    EXPECT_EQ(w.EntityCount(), 2);
    EXPECT_EQ(w.EntityCollisionGroup(0), 5);
    struct Ground {
        const char* what;
        float x, y, height, normalZ;
    };
    const Ground grounds[] = {
        {"floor", 0, -300, 0, 1},
        {"step 0", -784, 460, 16, 1},
        {"step 7", -560, 460, 128, 1},
        {"stair landing", -480, 460, 128, 1},
        {"ramp middle", -236, -672, 64, 0.8944f},
        {"ramp landing", -236, -480, 128, 1},
        {"steep slope", 164, -736, 76.27f, 0.6428f},
        {"table top", -208, 32, 30, 1},
        {"shelf board", -400, 16, 80, 1},
        {"pillar top", 332, 432, 256, 1},
        {"pit below the gap", 560, -300, -512, 1},
    };
    for (const Ground& g : grounds) {
        qmcol::Vec3 n;
        const float z = GroundAt(w, g.x, g.y, 300, &n);
        EXPECT_NEAR(z, g.height, 0.1f) << g.what;
        EXPECT_NEAR(n.z, g.normalZ, 1e-3f) << g.what;
    }
    // Under the table and the shelf the floor is reachable.
    TraceHit hit;
    w.Trace(Line(V(-208, 32, 20), V(-208, 32, -5)), SkipGroup5, nullptr, &hit);
    EXPECT_NEAR(hit.endPos.z, 0, 0.1f);
    // Doorway: a player box passes the opening and not the wall beside it.
    w.Trace(Hull(V(256, 150, 1), V(256, 260, 1), V(-16, -16, 0), V(16, 16, 72)), SkipGroup5, nullptr, &hit);
    EXPECT_EQ(hit.fraction, 1.0f);
    w.Trace(Hull(V(150, 150, 1), V(150, 260, 1), V(-16, -16, 0), V(16, 16, 72)), SkipGroup5, nullptr, &hit);
    EXPECT_LT(hit.fraction, 1.0f);
    // Walls close the arena.
    w.Trace(Line(V(0, 0, 50), V(2000, 0, 50)), SkipGroup5, nullptr, &hit);
    EXPECT_NEAR(hit.endPos.x, 1024, 0.1f);
    // The group-5 entity is passed by the filter, the other one is not.
    w.Trace(Line(V(724, 200, 24), V(724, 400, 24)), SkipGroup5, nullptr, &hit);
    EXPECT_EQ(hit.fraction, 1.0f);
    w.Trace(Line(V(824, 200, 24), V(824, 400, 24)), SkipGroup5, nullptr, &hit);
    EXPECT_EQ(hit.entity, 1);
}

}  // namespace
