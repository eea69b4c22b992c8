// The embedded default arena: a world built in code, for runs without --map
// and for tests that need known geometry. All solids have contents 1.
// Coordinates in wu, z up; "x [a, b]" is the span of a box on that axis.
//
//   floor      top z = 0, 16 thick (z [-16, 0]), x [-1024, 1024], y [-1024, 1024],
//              made of four boxes around the gap
//   gap        hole in the floor, x [512, 608] (96 wide), y [-512, -128];
//              pit floor below it, top z = -512: x [480, 640], y [-544, -96], z [-528, -512]
//   walls      around the floor, 16 thick, z [-16, 256]: x [-1040, -1024] and x [1024, 1040]
//              (y [-1040, 1040]); y [-1040, -1024] and y [1024, 1040] (x [-1024, 1024])
//   stairs     8 steps, each 16 higher and 32 deep, y [400, 528]: step i (0..7) is
//              x [-800 + 32 i, -768 + 32 i], top z = 16 (i + 1); landing x [-544, -416], top z = 128
//   ramp       walkable, rising towards +y: x [-300, -172], y [-800, -544], surface
//              z = (y + 800) / 2 (normal (0, -0.4472, 0.8944), nz ~0.894); landing behind it
//              x [-300, -172], y [-544, -416], top z = 128
//   steep      50 degree slope rising towards +y: x [100, 228], y [-800, -672], surface
//              z = (y + 800) tan 50 (normal (0, -0.7660, 0.6428), nz ~0.643), top z ~152.5
//   doorway    wall y [200, 216], x [0, 512], z [0, 160] with an opening x [224, 288],
//              z [0, 96] (64 wide, 96 high); lintel x [224, 288], z [96, 160]
//   table      top x [-256, -160], y [0, 64], z [28, 30]; legs 4x4, z [0, 28], in its corners
//   shelf      board x [-448, -352], y [0, 32], z [78, 80], free-standing
//   pillar     x [300, 364], y [400, 464], z [0, 256]
//   entities   0: x [700, 748], y [300, 348], z [0, 48], collision group 5 (the module's
//              filter lets traces pass it); 1: x [800, 848], y [300, 348], z [0, 48], group 0
//   spawns     four info_player_deathmatch map entities (no collision, like a map's
//              point entities) 24 above the floor, as spawn points stand in maps:
//              (-832, -832), (832, -832), (-832, 832) and (832, 832), near the corners
#include <cmath>
#include <cstdio>
#include <utility>

#include "collision_local.h"

namespace qmcol {

void World::LoadDefaultArena() {
    Clear();
    // Floor around the gap.
    AddBox({-1024, -1024, -16}, {512, 1024, 0});
    AddBox({608, -1024, -16}, {1024, 1024, 0});
    AddBox({512, -1024, -16}, {608, -512, 0});
    AddBox({512, -128, -16}, {608, 1024, 0});
    AddBox({480, -544, -528}, {640, -96, -512});  // pit floor

    AddBox({-1040, -1040, -16}, {-1024, 1040, 256});
    AddBox({1024, -1040, -16}, {1040, 1040, 256});
    AddBox({-1024, -1040, -16}, {1024, -1024, 256});
    AddBox({-1024, 1024, -16}, {1024, 1040, 256});

    for (int i = 0; i < 8; ++i)
        AddBox({-800.0f + 32 * i, 400, 0}, {-768.0f + 32 * i, 528, 16.0f * (i + 1)});
    AddBox({-544, 400, 0}, {-416, 528, 128});

    // Ramp: a wedge under z = (y + 800) / 2, i.e. (0, -1/2, 1) . p <= 400.
    const float ramp = 1.0f / std::sqrt(1.25f);
    AddBrush({{{0, 0, -1}, 0},
              {{-1, 0, 0}, 300},
              {{1, 0, 0}, -172},
              {{0, 1, 0}, -544},
              {{0, -0.5f * ramp, ramp}, 400 * ramp}});
    AddBox({-300, -544, 0}, {-172, -416, 128});

    // Steep slope: a wedge under z = (y + 800) tan 50, i.e. the plane through
    // the edge y = -800, z = 0 with normal (0, -sin 50, cos 50).
    const float angle = 50.0f * 3.14159265f / 180.0f;
    AddBrush({{{0, 0, -1}, 0},
              {{-1, 0, 0}, -100},
              {{1, 0, 0}, 228},
              {{0, 1, 0}, -672},
              {{0, -std::sin(angle), std::cos(angle)}, 800 * std::sin(angle)}});

    AddBox({0, 200, 0}, {224, 216, 160});
    AddBox({288, 200, 0}, {512, 216, 160});
    AddBox({224, 200, 96}, {288, 216, 160});

    AddBox({-256, 0, 28}, {-160, 64, 30});
    AddBox({-256, 0, 0}, {-252, 4, 28});
    AddBox({-164, 0, 0}, {-160, 4, 28});
    AddBox({-256, 60, 0}, {-252, 64, 28});
    AddBox({-164, 60, 0}, {-160, 64, 28});

    AddBox({-448, 0, 78}, {-352, 32, 80});
    AddBox({300, 400, 0}, {364, 464, 256});

    AddEntity({700, 300, 0}, {748, 348, 48}, 5);
    AddEntity({800, 300, 0}, {848, 348, 48}, 0);

    // Spawn points, so that scripts written for real maps (seeding at
    // ents.FindByClass("info_player_deathmatch")) work on the arena too. They
    // stand 24 wu above the floor: a script has to find the ground below them.
    const float corners[4][2] = {{-832, -832}, {832, -832}, {-832, 832}, {832, 832}};
    for (const auto& corner : corners) {
        MapEntity spawn;
        spawn.className = "info_player_deathmatch";
        spawn.origin = {corner[0], corner[1], 24};
        char origin[64];
        std::snprintf(origin, sizeof origin, "%g %g %g", corner[0], corner[1], 24.0);
        spawn.keyValues = {{"classname", spawn.className}, {"origin", origin}};
        AddMapEntity(std::move(spawn));
    }
}

}  // namespace qmcol
