// Real maps from the map archives: every map loads and traces as the linear
// reference does; spawn points stand on ground the tracer finds.
#include <algorithm>
#include <cstdio>
#include <fstream>

#include "collision_test_util.h"

namespace {

using namespace qmtest;
using qmcol::TraceHit;
using qmcol::World;

// One world is reused for all the maps, so each load also has to replace the map before it. Each
// map is then probed with the same random queries through both tracers, whose results must match
// bit for bit.
TEST(MapArchive, EveryMapLoads) {
    std::vector<std::string> maps;
    for (const std::string& member : ArchiveMaps()) maps.push_back(std::string(MapArchive()) + ":" + member);
    // An archive that cannot be opened yields an empty list, and the loop below would then pass
    // without testing anything.
    ASSERT_GE(maps.size(), 40u) << "map archive " << MapArchive() << " missing or incomplete";
    // The community pack: patches on every map, up to a few hundred each.
    for (const std::string& member : ArchiveMaps(CampaignMapArchive()))
        maps.push_back(std::string(CampaignMapArchive()) + ":" + member);
    ASSERT_GE(maps.size(), 50u) << "map archive " << CampaignMapArchive() << " missing or incomplete";
    World world;
    for (const std::string& member : maps) {
        std::string error;
        EXPECT_TRUE(world.Load(member, &error)) << member << ": " << error;
        EXPECT_GT(world.BrushCount(), 0u) << member;
        EXPECT_FALSE(world.MapEntities().empty()) << member;
        // A few hundred traces per map, accelerated against linear.
        qmcol::Vec3 lo, hi;
        ASSERT_TRUE(world.Bounds(&lo, &hi)) << member;
        // Seeding from the length of the name repeats the same queries for a map on every run, so
        // a reported trace number can be reproduced.
        std::mt19937 random(static_cast<unsigned>(member.size()));
        auto u = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(random); };
        for (int k = 0; k < 300; ++k) {
            const qmcol::Vec3 s{u(lo.x, hi.x), u(lo.y, hi.y), u(lo.z, hi.z)};
            const qmcol::Vec3 e = k % 3 == 0 ? V(s.x, s.y, s.z - 9999.9f)
                                             : V(s.x + u(-64, 64), s.y + u(-64, 64), s.z + u(-64, 64));
            // The remainder of k by 3 picks the query: 0 is a long line straight down, 1 a short
            // line, 2 a short sweep of a 32 x 32 x 72 box. Trace 5, for example, is a box.
            const qmcol::TraceQuery q = k % 3 == 2 ? Hull(s, e, V(-16, -16, 0), V(16, 16, 72)) : Line(s, e);
            TraceHit fast, slow;
            world.Trace(q, nullptr, nullptr, &fast);
            world.TraceReference(q, nullptr, nullptr, &slow);
            ASSERT_TRUE(SameHit(fast, slow)) << member << " trace " << k;
        }
    }
}

TEST(MapArchive, SpawnPointsStandOnGround) {
    for (const char* name : {"oa_dm1", "oa_dm4", "aggressor", "oacmpdm3"}) {
        World world;
        std::string error;
        ASSERT_TRUE(world.Load(MapPath(name), &error)) << error;
        int spawns = 0;
        for (const qmcol::MapEntity& e : world.MapEntities()) {
            if (e.className != "info_player_deathmatch") continue;
            ++spawns;
            TraceHit hit;
            const qmcol::Vec3 below{e.origin.x, e.origin.y, e.origin.z - 9999.9f};
            // Player clip brushes count as ground here, since they hold a player up just as solid
            // ones do.
            world.Trace(Line(e.origin, below, qmcol::CONTENTS_SOLID | qmcol::CONTENTS_PLAYERCLIP), nullptr, nullptr,
                        &hit);
            const float drop = e.origin.z - hit.endPos.z;
            EXPECT_FALSE(hit.startSolid) << name << " spawn " << spawns;
            EXPECT_LT(hit.fraction, 1.0f) << name << " spawn " << spawns;
            // Spawn points sit 24 wu (the player box's depth) above the floor.
            EXPECT_LE(drop, 32.0f) << name << " spawn " << spawns;
            // A normal above 0.7 in z means a slope of less than about 46 degrees, which rules out
            // walls and steep faces.
            EXPECT_GT(hit.normal.z, 0.7f) << name << " spawn " << spawns;
        }
        // Without a minimum, a map whose entities were not recognised would pass with no spawn
        // checked.
        EXPECT_GE(spawns, 4) << name;
    }
}

}  // namespace
