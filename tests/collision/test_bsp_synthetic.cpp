// Small maps written by the test itself: content mapping, inline models in
// their placed position, curved patches as walkable ground, the entity lump.
#include <cmath>
#include <cstring>

#include "collision_test_util.h"

namespace {

using namespace qmtest;
using qmcol::TraceHit;
using qmcol::World;

// Writes an IBSP version 46 image from its parts.
class MapWriter {
public:
    std::string entities = "{\n\"classname\" \"worldspawn\"\n}\n";

    int Shader(const char* name, uint32_t contents) {
        char record[72] = {};
        std::strncpy(record, name, 63);
        std::memcpy(record + 68, &contents, 4);
        shaders_.append(record, 72);
        return static_cast<int>(shaders_.size() / 72 - 1);
    }
    // An axis-aligned box brush; returns its index.
    int Box(qmcol::Vec3 lo, qmcol::Vec3 hi, int shader) {
        const int32_t firstSide = static_cast<int32_t>(sides_.size() / 8);
        const float bounds[6] = {hi.x, -lo.x, hi.y, -lo.y, hi.z, -lo.z};
        for (int k = 0; k < 6; ++k) {
            float plane[4] = {0, 0, 0, bounds[k]};
            plane[k / 2] = k % 2 ? -1.0f : 1.0f;
            const int32_t side[2] = {static_cast<int32_t>(planes_.size() / 16), shader};
            planes_.append(reinterpret_cast<const char*>(plane), 16);
            sides_.append(reinterpret_cast<const char*>(side), 8);
        }
        const int32_t brush[3] = {firstSide, 6, shader};
        brushes_.append(reinterpret_cast<const char*>(brush), 12);
        return static_cast<int>(brushes_.size() / 12 - 1);
    }
    // A patch of w x h control points given row-major.
    void Patch(int w, int h, const std::vector<qmcol::Vec3>& points, int shader) {
        const int32_t firstVert = static_cast<int32_t>(verts_.size() / 44);
        for (const qmcol::Vec3& p : points) {
            char vert[44] = {};
            const float xyz[3] = {p.x, p.y, p.z}, normal[3] = {0, 0, 1};
            std::memcpy(vert, xyz, 12);
            std::memcpy(vert + 28, normal, 12);
            verts_.append(vert, 44);
        }
        char surface[104] = {};
        const int32_t head[5] = {shader, -1, 2, firstVert, static_cast<int32_t>(points.size())};
        std::memcpy(surface, head, sizeof head);
        std::memcpy(surface + 96, &w, 4);
        std::memcpy(surface + 100, &h, 4);
        surfaces_.append(surface, 104);
    }
    // Models: the world takes every brush and surface before the first call.
    void Model() {
        const int32_t counts[4] = {modelSurfaces_, static_cast<int32_t>(surfaces_.size() / 104) - modelSurfaces_,
                                   modelBrushes_, static_cast<int32_t>(brushes_.size() / 12) - modelBrushes_};
        char record[40] = {};
        std::memcpy(record + 24, counts, 16);
        models_.append(record, 40);
        modelSurfaces_ = static_cast<int32_t>(surfaces_.size() / 104);
        modelBrushes_ = static_cast<int32_t>(brushes_.size() / 12);
    }
    std::vector<uint8_t> Image() {
        std::string lumps[17];
        lumps[0] = entities + '\0';
        lumps[1] = shaders_;
        lumps[2] = planes_;
        lumps[7] = models_;
        lumps[8] = brushes_;
        lumps[9] = sides_;
        lumps[10] = verts_;
        lumps[13] = surfaces_;
        std::vector<uint8_t> image(8 + 17 * 8);
        std::memcpy(image.data(), "IBSP", 4);
        const int32_t version = 46;
        std::memcpy(image.data() + 4, &version, 4);
        for (int l = 0; l < 17; ++l) {
            while (image.size() % 4) image.push_back(0);
            const int32_t at[2] = {static_cast<int32_t>(image.size()), static_cast<int32_t>(lumps[l].size())};
            std::memcpy(image.data() + 8 + l * 8, at, 8);
            image.insert(image.end(), lumps[l].begin(), lumps[l].end());
        }
        return image;
    }

private:
    std::string shaders_, planes_, sides_, brushes_, verts_, surfaces_, models_;
    int32_t modelSurfaces_ = 0, modelBrushes_ = 0;
};

bool Load(World* world, MapWriter& map) {
    const std::vector<uint8_t> image = map.Image();
    std::string error;
    const bool ok = world->LoadFromMemory(image.data(), image.size(), "test.bsp", &error);
    EXPECT_TRUE(ok) << error;
    return ok;
}

TraceHit Probe(const World& w, float x, float y, uint32_t mask = 0xffffffffu) {
    TraceHit hit;
    w.Trace(Line(V(x, y, 500), V(x, y, -500), mask), nullptr, nullptr, &hit);
    return hit;
}

TEST(SyntheticMap, ContentsMapToTheEngineBits) {
    struct Case {
        const char* shader;
        uint32_t q3Contents;
        uint32_t engineContents;  // 0: not solid for any mask
    };
    const Case cases[] = {
        {"solid", 0x1, qmcol::CONTENTS_SOLID},
        {"player clip", 0x10000, qmcol::CONTENTS_PLAYERCLIP},
        {"monster clip", 0x20000, qmcol::CONTENTS_MONSTERCLIP},
        {"solid and detail", 0x1 | 0x8000000, qmcol::CONTENTS_SOLID},
        {"lava", 0x8, 0},
        {"slime", 0x10, 0},
        {"water", 0x20, 0},
        {"fog", 0x40, 0},
        {"trigger", 0x40000000, 0},
        {"area portal", 0x8000, 0},
    };
    MapWriter map;
    map.Box(V(-1024, -1024, -16), V(1024, 1024, -8), map.Shader("floor", 1));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const float x = static_cast<float>(i) * 64;
        map.Box(V(x, 0, 0), V(x + 32, 32, 32), map.Shader(cases[i].shader, cases[i].q3Contents));
    }
    map.Model();
    World world;
    ASSERT_TRUE(Load(&world, map));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const TraceHit hit = Probe(world, static_cast<float>(i) * 64 + 16, 16);
        if (cases[i].engineContents != 0) {
            EXPECT_NEAR(hit.endPos.z, 32, 0.1f) << cases[i].shader;
            EXPECT_EQ(hit.contents, cases[i].engineContents) << cases[i].shader;
            // Outside the mask the probe goes through (to the floor, unless
            // the floor is masked out too).
            const TraceHit masked = Probe(world, static_cast<float>(i) * 64 + 16, 16, ~cases[i].engineContents);
            EXPECT_NEAR(masked.endPos.z, cases[i].engineContents == 1 ? -500 : -8, 0.1f) << cases[i].shader;
        } else {
            EXPECT_NEAR(hit.endPos.z, -8, 0.1f) << cases[i].shader << " is not solid";
        }
    }
}

TEST(SyntheticMap, InlineModelsStandWhereTheirEntityPutsThem) {
    MapWriter map;
    const int solid = map.Shader("solid", 1);
    map.Box(V(-512, -512, -16), V(512, 512, 0), solid);
    map.Model();
    map.Box(V(-16, -16, 0), V(16, 16, 64), solid);  // model 1: stored about its origin
    map.Model();
    map.Box(V(200, 200, 0), V(232, 232, 8), solid);  // model 2: a platform, no origin key
    map.Model();
    map.entities += "{\n\"classname\" \"func_rotating\"\n\"model\" \"*1\"\n\"origin\" \"100 -50 8\"\n}\n"
                    "{\n\"classname\" \"func_plat\"\n\"model\" \"*2\"\n}\n";
    World world;
    ASSERT_TRUE(Load(&world, map));
    EXPECT_NEAR(Probe(world, 100, -50).endPos.z, 72, 0.1f);
    EXPECT_NEAR(Probe(world, 0, 0).endPos.z, 0, 0.1f);  // nothing left at the stored place
    EXPECT_NEAR(Probe(world, 216, 216).endPos.z, 8, 0.1f);
    ASSERT_EQ(world.MapEntities().size(), 3u);
    EXPECT_EQ(world.MapEntities()[1].className, "func_rotating");
    EXPECT_EQ(world.MapEntities()[1].origin.x, 100);
    EXPECT_EQ(world.MapEntities()[1].origin.z, 8);
}

// A curved walkway in the air over a pit: every probe over it lands on the
// curve, none falls through between facets, not even exactly on a seam. The
// engine's subdivision leaves segments whose curve midpoint lies up to 16 wu
// from the chord; sampled at those midpoints, the facets stay within a
// quarter of that (4 wu) of the curve.
TEST(SyntheticMap, PatchesAreWalkable) {
    MapWriter map;
    const int solid = map.Shader("solid", 1);
    map.Box(V(-512, -512, -16), V(512, 512, 0), solid);
    // 5 x 3 control points: along x a hump rising to 200, across y flat.
    std::vector<qmcol::Vec3> points;
    const float heights[5] = {100, 100, 200, 100, 100};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 5; ++col) points.push_back(V(col * 64.0f, row * 64.0f, heights[col]));
    map.Patch(5, 3, points, solid);
    map.Model();
    World world;
    ASSERT_TRUE(Load(&world, map));
    // Piece 0 spans x [0, 128]: z = 100 (1 - u)^2 + 100 * 2 u (1 - u) + 200 u^2
    // = 100 + 100 u^2 at x = 128 u; piece 1 mirrors it.
    std::mt19937 random(4);
    std::uniform_real_distribution<float> ux(1, 255), uy(1, 127);
    for (int k = 0; k < 400; ++k) {
        const float x = ux(random), y = uy(random);
        const float u = x <= 128 ? x / 128 : (256 - x) / 128;
        const float curve = 100 + 100 * u * u;
        const TraceHit hit = Probe(world, x, y);
        ASSERT_NEAR(hit.endPos.z, curve, 4.0f) << x << " " << y;
        ASSERT_GT(hit.normal.z, 0.4f);
    }
    // The engine's subdivision: each piece split twice (its curve midpoint
    // lies 25 wu off the chord, each half's 6.25 wu), so four facets a piece
    // whose corners sample the curve every 32 wu; between them the surface
    // is the chord, not the curve.
    EXPECT_EQ(world.BrushCount(), 1u + 8u);
    for (float x : {16.0f, 240.0f}) {
        const float chord = 0.5f * (100 + (100 + 100 * 0.0625f));  // z at x = 0 and x = 32
        EXPECT_NEAR(Probe(world, x, 64).endPos.z, chord + 0.03125f, 1e-3f) << x;
    }
    // Exactly on the seams between facets and between the two pieces.
    for (float x : {32.0f, 64.0f, 96.0f, 128.0f, 160.0f, 224.0f}) {
        const float u = x <= 128 ? x / 128 : (256 - x) / 128;
        EXPECT_NEAR(Probe(world, x, 64).endPos.z, 100 + 100 * u * u, 4.0f) << x;
    }
}

}  // namespace

// The rules a game engine's traces follow, each case on a small map and,
// where a real map shows it, there too (the figures are the maps' own).
//
// The small map: a floor z [-16, 0]; two abutting boxes x [0, 32] and
// [32, 64] (y [0, 64], z [0, 64]); a flat patch at z = 128 over x [128, 256],
// y [0, 128], facing up; a trigger_multiple model x [300, 364] and a
// func_door model x [400, 464] (y [0, 64], z [0, 64]), both solid shaders.
TEST(SyntheticMap, EngineRules) {
    MapWriter map;
    const int solid = map.Shader("solid", 1);
    map.Box(V(-512, -512, -16), V(512, 512, 0), solid);
    map.Box(V(0, 0, 0), V(32, 64, 64), solid);
    map.Box(V(32, 0, 0), V(64, 64, 64), solid);
    std::vector<qmcol::Vec3> flat;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) flat.push_back(V(128 + col * 64.0f, row * 64.0f, 128));
    map.Patch(3, 3, flat, solid);
    map.Model();
    map.Box(V(300, 0, 0), V(364, 64, 64), solid);
    map.Model();
    map.Box(V(400, 0, 0), V(464, 64, 64), solid);
    map.Model();
    map.entities += "{\n\"classname\" \"trigger_multiple\"\n\"model\" \"*1\"\n}\n"
                    "{\n\"classname\" \"func_door\"\n\"model\" \"*2\"\n}\n";
    World synthetic;
    ASSERT_TRUE(Load(&synthetic, map));

    struct Expect {
        float endZ;  // where the trace ends (z); NAN: the start (fraction 0)
        bool startSolid, allSolid;
    };
    struct Probe {
        qmcol::TraceQuery query;
        Expect expect;
    };
    struct Case {
        const char* name;
        Probe small;
        const char* realMap;  // nullptr: no real map shows it
        Probe real;
    };
    constexpr float kEps = 0.03125f;  // the tracer's clip epsilon
    const qmcol::Vec3 player0{-16, -16, 0}, player1{16, 16, 72}, small0{-8, -8, 0}, small1{8, 8, 8};
    // On oa_dm1 the floor at (-288, 1392) is a brush top at z = -232, under
    // a trigger_hurt model z [-232, -228]; x = -320 is a face of two wall
    // brushes; a func_door model's top is z = -4 at (-200, 1400). On
    // oacmpdm3 a curved cove stands over (528, -632) with its back up.
    const Case cases[] = {
        {"a line down the seam of two boxes starts in both", {Line(V(32, 32, 48), V(32, 32, -8)), {kEps, true, false}},
         "dm1", {Line(V(-320, 1360, -219), V(-320, 1360, -9999)), {-240 + kEps, true, false}}},
        {"a hair above a face, going in, stops at once", {Line(V(16, 32, 64.01f), V(16, 32, 40)), {NAN, false, false}},
         "dm1", {Line(V(-288, 1392, -231.99f), V(-288, 1392, -260)), {NAN, false, false}}},
        {"a hair above a face, going out, is clear", {Line(V(16, 32, 64.01f), V(16, 32, 100)), {100, false, false}},
         "dm1", {Line(V(-288, 1392, -231.99f), V(-288, 1392, -220)), {-220, false, false}}},
        {"on a face is inside", {Line(V(16, 32, 64), V(16, 32, 100)), {100, true, false}},
         "dm1", {Line(V(-288, 1392, -232), V(-288, 1392, -220)), {-220, true, false}}},
        {"a hair inside a face, going in, is all in solid", {Line(V(16, 32, 63.99f), V(16, 32, 40)), {NAN, true, true}},
         "dm1", {Line(V(-288, 1392, -232.01f), V(-288, 1392, -233)), {NAN, true, true}}},
        {"a hair inside a face, going out, starts in solid", {Line(V(16, 32, 63.99f), V(16, 32, 100)), {100, true, false}},
         "dm1", {Line(V(-288, 1392, -232.01f), V(-288, 1392, -220)), {-220, true, false}}},
        {"a line up from behind a patch passes through", {Line(V(192, 64, 100), V(192, 64, 200)), {200, false, false}},
         "cmpdm3", {Line(V(528, -632, 175), V(528, -632, -9999)), {kEps, false, false}}},
        {"a start 1 unit behind a patch is not start-solid", {Line(V(192, 64, 127), V(192, 64, -8)), {kEps, false, false}},
         nullptr, {}},
        {"a line onto a patch stops on its front", {Line(V(192, 64, 200), V(192, 64, 100)), {128 + kEps, false, false}},
         nullptr, {}},
        {"a box onto a patch stops on its front",
         {Hull(V(192, 64, 200), V(192, 64, 100), player0, player1), {128 + kEps, false, false}}, nullptr, {}},
        {"a box overlapping a patch's edge is not start-solid",
         {Hull(V(270, 64, 100), V(270, 64, -8), player0, player1), {kEps, false, false}}, nullptr, {}},
        {"a trigger model does not block a line", {Line(V(332, 32, 100), V(332, 32, -8)), {kEps, false, false}},
         "dm1", {Line(V(-288, 1392, -219), V(-288, 1392, -9999)), {-232 + kEps, false, false}}},
        {"a trigger model does not block a box",
         {Hull(V(332, 32, 100), V(332, 32, -8), small0, small1), {kEps, false, false}},
         "dm1", {Hull(V(-288, 1392, -219), V(-288, 1392, -9999), small0, small1), {-232 + kEps, false, false}}},
        {"a door model blocks a line", {Line(V(432, 32, 100), V(432, 32, -8)), {64 + kEps, false, false}},
         "dm1", {Line(V(-200, 1400, 50), V(-200, 1400, -9999)), {-4 + kEps, false, false}}},
        {"a door model blocks a box", {Hull(V(432, 32, 100), V(432, 32, -8), small0, small1), {64 + kEps, false, false}},
         "dm1", {Hull(V(-200, 1400, 50), V(-200, 1400, -9999), small0, small1), {-4 + kEps, false, false}}},
    };
    World dm1World, cmpdm3World;
    std::string error;
    ASSERT_TRUE(dm1World.Load(MapPath("oa_dm1"), &error)) << error;
    ASSERT_TRUE(cmpdm3World.Load(MapPath("oacmpdm3"), &error)) << error;
    auto check = [](const World& world, const Probe& probe, const std::string& where) {
        for (bool reference : {false, true}) {
            SCOPED_TRACE(where + (reference ? " (reference)" : ""));
            TraceHit hit;
            if (reference)
                world.TraceReference(probe.query, nullptr, nullptr, &hit);
            else
                world.Trace(probe.query, nullptr, nullptr, &hit);
            if (std::isnan(probe.expect.endZ))
                EXPECT_EQ(hit.fraction, 0.0f);
            else
                EXPECT_NEAR(hit.endPos.z, probe.expect.endZ, 1e-3f);
            EXPECT_EQ(hit.startSolid, probe.expect.startSolid);
            EXPECT_EQ(hit.allSolid, probe.expect.allSolid);
        }
    };
    for (const Case& c : cases) {
        check(synthetic, c.small, c.name);
        if (c.realMap != nullptr)
            check(std::string(c.realMap) == "dm1" ? dm1World : cmpdm3World, c.real, std::string(c.name) + " on " + c.realMap);
    }
}

// Random patches (bumpy, folded, pinched to a point on a side, slivers
// included) trace as the linear reference does, lines and boxes alike. Points
// and starts lie on whole units, so that many lines pass exactly through
// facet corners and along facet edges, where rounding decides.
TEST(SyntheticMap, RandomPatchesTraceAsTheReference) {
    std::mt19937 random(21);
    auto u = [&](float a, float b) { return std::round(std::uniform_real_distribution<float>(a, b)(random)); };
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        MapWriter map;
        const int solid = map.Shader("solid", 1);
        map.Box(V(-256, -256, -16), V(256, 256, 0), solid);
        for (int p = 0; p < 12; ++p) {
            const int w = 3 + 2 * static_cast<int>(u(0, 2)), h = 3 + 2 * static_cast<int>(u(0, 2));
            const qmcol::Vec3 origin{u(-200, 100), u(-200, 100), u(10, 80)};
            const bool pinched = p % 4 == 0;
            std::vector<qmcol::Vec3> points;
            for (int row = 0; row < h; ++row)
                for (int col = 0; col < w; ++col) {
                    const float spread = pinched && row == 0 ? 0.0f : 1.0f;
                    points.push_back(V(origin.x + spread * col * u(10, 40), origin.y + row * u(10, 40),
                                       origin.z + u(-40, 60)));
                }
            map.Patch(w, h, points, solid);
        }
        map.Model();
        World world;
        ASSERT_TRUE(Load(&world, map));
        int hits = 0;
        for (int k = 0; k < 3000; ++k) {
            const qmcol::Vec3 s{u(-220, 220), u(-220, 220), u(-10, 200)};
            qmcol::TraceQuery q = k % 3 == 0 ? Line(s, V(s.x, s.y, s.z - 300))
                                             : Line(s, V(s.x + u(-64, 64), s.y + u(-64, 64), s.z + u(-64, 64)));
            if (k % 3 == 2) q.mins = {-16, -16, 0}, q.maxs = {16, 16, u(0, 72)};
            TraceHit fast, slow;
            world.Trace(q, nullptr, nullptr, &fast);
            world.TraceReference(q, nullptr, nullptr, &slow);
            ASSERT_TRUE(SameHit(fast, slow)) << "query " << k;
            hits += fast.fraction < 1.0f && fast.normal.z < 0.999f;
        }
        EXPECT_GT(hits, 200);  // the patches are met, not only the floor
    }
}

// A vertical line a hair beside the high edge of a tilted patch misses it, in
// both tracers. The facet's back side, kClipEpsilon behind the surface,
// reaches 0.014 wu further out there (the surface leans 0.447 of its normal
// along x); up to the clip epsilon beyond that, a line would count as hitting
// it but for the bounds planes, since exits are moved on by the epsilon, and
// the fast tracer's structures cull by the facet's bounds.
TEST(SyntheticMap, LinesBesideATiltedPatchMissIt) {
    MapWriter map;
    const int solid = map.Shader("solid", 1);
    map.Box(V(-256, -256, -16), V(256, 256, 0), solid);
    std::vector<qmcol::Vec3> points;  // rising 32 wu over x [0, 64]
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) points.push_back(V(col * 32.0f, row * 32.0f, 40 + col * 16.0f));
    map.Patch(3, 3, points, solid);
    map.Model();
    World world;
    ASSERT_TRUE(Load(&world, map));
    for (float beside : {0.02f, 0.03f, 0.04f}) {
        for (float y : {0.0f, 17.0f, 64.0f}) {
            const qmcol::TraceQuery q = Line(V(64 + beside, y, 200), V(64 + beside, y, -8));
            TraceHit fast, slow;
            world.Trace(q, nullptr, nullptr, &fast);
            world.TraceReference(q, nullptr, nullptr, &slow);
            EXPECT_TRUE(SameHit(fast, slow)) << beside << " " << y;
            EXPECT_NEAR(fast.endPos.z, 0.03125f, 1e-3f) << beside << " " << y;
        }
    }
    EXPECT_NEAR(Probe(world, 63.9f, 17).endPos.z, 40 + 31.95f + 0.03125f / 0.894f, 0.01f);  // on it
}

// A tall patch wall whose side edge leans a quarter milliradian off vertical
// (4 wu over 16384) or whose face leans as little off upright: the plane of
// that edge or face is all but an axis plane, yet over the wall's height it
// parts from the axis plane through the bounds by up to 4 wu. A vertical
// line just outside the bounds, inside the thin slab between the surface
// and its back side, approaches that plane so slowly that near the floor it
// is still within the clip epsilon of it. Without the bounds plane the
// reference counted that as a hit (stopping the line a hundred units up,
// since the entry is moved back by the epsilon along a grazing line), while
// the column grid, which culls by the bounds, never handed the line the
// facet. Both must miss it and stop on the floor.
TEST(SyntheticMap, LinesBesideANearlyAxialPatchEdgeMissIt) {
    struct Wall {
        const char* name;
        qmcol::Vec3 bottomLeft, topLeft, bottomRight, topRight;
        bool alongX;  // lines step beside the wall's left edge in x, else beside its face in y
    };
    const Wall walls[] = {
        {"leaning edge", V(0, 0, 0), V(4, 0, 16384), V(16, 0, 0), V(16, 0, 16384), true},
        {"leaning face", V(0, 0, 0), V(0, 4, 16384), V(16, 0, 0), V(16, 4, 16384), false},
    };
    for (const Wall& wall : walls) {
        SCOPED_TRACE(wall.name);
        MapWriter map;
        const int solid = map.Shader("solid", 1);
        map.Box(V(-64, -64, -16), V(64, 64, 0), solid);
        std::vector<qmcol::Vec3> points;  // 3 x 3, rows bottom to top
        auto mix = [](qmcol::Vec3 a, qmcol::Vec3 b, float t) {
            return V(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t);
        };
        for (int row = 0; row < 3; ++row) {
            const qmcol::Vec3 left = mix(wall.bottomLeft, wall.topLeft, row / 2.0f);
            const qmcol::Vec3 right = mix(wall.bottomRight, wall.topRight, row / 2.0f);
            for (int col = 0; col < 3; ++col) points.push_back(mix(left, right, col / 2.0f));
        }
        map.Patch(3, 3, points, solid);
        map.Model();
        World world;
        ASSERT_TRUE(Load(&world, map));
        for (float beside : {1e-6f, 1e-3f, 0.01f, 0.02f}) {
            for (float across : {-0.03f, -0.02f, -0.01f, -0.001f, 0.0f, 0.001f, 0.01f, 0.02f, 0.03f}) {
                const float x = wall.alongX ? -beside : 8.0f + across;
                const float y = wall.alongX ? across : -beside;
                const qmcol::TraceQuery q = Line(V(x, y, 20000), V(x, y, -10));
                TraceHit fast, slow;
                world.Trace(q, nullptr, nullptr, &fast);
                world.TraceReference(q, nullptr, nullptr, &slow);
                EXPECT_TRUE(SameHit(fast, slow)) << x << " " << y;
                EXPECT_NEAR(fast.endPos.z, 0.03125f, 1e-2f) << x << " " << y;
            }
        }
        // The wall itself is still there: a line across it stops at it.
        TraceHit across;
        world.Trace(Line(V(8, -40, 100), V(8, 40, 100)), nullptr, nullptr, &across);
        EXPECT_LT(across.fraction, 0.5f);
        EXPECT_GT(across.fraction, 0.45f);
    }
}
