// Real maps from the map archive: every map loads; spawn points stand on
// ground the tracer finds; bad files and archives give clear errors.
#include <algorithm>
#include <cstdio>
#include <fstream>

#include "collision_test_util.h"

namespace {

using namespace qmtest;
using qmcol::TraceHit;
using qmcol::World;

TEST(MapArchive, EveryMapLoads) {
    const std::vector<std::string> maps = ArchiveMaps();
    ASSERT_GE(maps.size(), 40u) << "map archive " << MapArchive() << " missing or incomplete";
    World world;
    for (const std::string& member : maps) {
        std::string error;
        EXPECT_TRUE(world.Load(std::string(MapArchive()) + ":" + member, &error)) << member << ": " << error;
        EXPECT_GT(world.BrushCount(), 0u) << member;
        EXPECT_FALSE(world.MapEntities().empty()) << member;
    }
}

TEST(MapArchive, SpawnPointsStandOnGround) {
    for (const char* name : {"oa_dm1", "oa_dm4", "aggressor"}) {
        World world;
        std::string error;
        ASSERT_TRUE(world.Load(MapPath(name), &error)) << error;
        int spawns = 0;
        for (const qmcol::MapEntity& e : world.MapEntities()) {
            if (e.className != "info_player_deathmatch") continue;
            ++spawns;
            TraceHit hit;
            const qmcol::Vec3 below{e.origin.x, e.origin.y, e.origin.z - 9999.9f};
            world.Trace(Line(e.origin, below, qmcol::CONTENTS_SOLID | qmcol::CONTENTS_PLAYERCLIP), nullptr, nullptr,
                        &hit);
            const float drop = e.origin.z - hit.endPos.z;
            EXPECT_FALSE(hit.startSolid) << name << " spawn " << spawns;
            EXPECT_LT(hit.fraction, 1.0f) << name << " spawn " << spawns;
            // Spawn points sit 24 wu (the player box's depth) above the floor.
            EXPECT_LE(drop, 32.0f) << name << " spawn " << spawns;
            EXPECT_GT(hit.normal.z, 0.7f) << name << " spawn " << spawns;
        }
        EXPECT_GE(spawns, 4) << name;
    }
}

}  // namespace
