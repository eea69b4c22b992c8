// Regenerating a box after the world changed there: the box comes out as a
// full generation of the changed world makes it, the nodes around it keep
// their records, order, positions and links among themselves, and the bulk
// removal leaves the grid exactly as removing the box's nodes one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "../support/test_services.h"
#include "../support/engine_world.h"
#include "generation/generation.h"
#include "generation/ground.h"
#include "generation/regenerate.h"
#include "graph/kdtree.h"
#include "graph/nav.h"
#include "graph/node_links.h"

namespace {

constexpr const char* kMapArchive = QM_OPENARENA_MAPS;

// Positions compared with heights to 0.01 wu: the height a probe finds
// varies in its last bits with the height of the node it was reached from,
// so a full run that reaches a node another way puts it a hair apart.
using Key = std::tuple<float, float, float>;
Key KeyOf(const Vector& p) { return {p.x, p.y, std::round(p.z * 100.0f) / 100.0f}; }

struct Settings {
    bool diagonal = true;
    float maxDrop = 30.0f;
    float maxJump = 0.0f;
};

Nav* Generated(const std::vector<Vector>& seeds, const Settings& s) {
    Nav* nav = ConstructNav(32, TestServices());
    nav->diagonal = s.diagonal;
    nav->numDirections = s.diagonal ? 8 : 4;
    nav->maxDrop = s.maxDrop;
    nav->maxJump = s.maxJump;
    for (const Vector& seed : seeds) AddWalkableSeed(nav, seed, Vector(0, 0, 1));
    StartGenerationRun(nav);
    RunGeneration(nav, nullptr, GenerationOptions{0});
    return nav;
}

// Seeds on the ground below the points (as a script seeds below spawn
// points), so a seed covered by another's tree is skipped in any world.
std::vector<Vector> GroundSeeds(const std::vector<Vector>& points) {
    std::vector<Vector> seeds;
    Nav* probe = ConstructNav(32, TestServices());
    for (const Vector& p : points) {
        float height;
        Vector normal;
        if (FindGround(probe, p, &height, &normal)) seeds.emplace_back(p.x, p.y, height);
    }
    FreeNav(probe);
    return seeds;
}

struct NavDeleter {
    void operator()(Nav* nav) const { FreeNav(nav); }
};
using NavPtr = std::unique_ptr<Nav, NavDeleter>;

// A node as positions: where it is and where each slot leads (kNone: empty).
constexpr Key kNone{1e30f, 1e30f, 1e30f};
struct NodeView {
    Key at;
    Key links[8];
    bool operator==(const NodeView&) const = default;
};
NodeView ViewOf(const Node* node) {
    NodeView view{KeyOf(node->pos), {}};
    for (int d = 0; d < 8; ++d)
        view.links[d] = node->connections[d] ? KeyOf(node->connections[d]->pos) : kNone;
    return view;
}
std::string Describe(const NodeView& v) {
    char text[512];
    int n = std::snprintf(text, sizeof text, "(%g %g %g):", std::get<0>(v.at), std::get<1>(v.at), std::get<2>(v.at));
    for (const Key& k : v.links)
        n += std::snprintf(text + n, sizeof text - n, " (%g %g %g)", std::get<0>(k), std::get<1>(k), std::get<2>(k));
    return text;
}

// Views of the nodes `select` picks, by position.
std::map<Key, std::string> Views(const Nav* nav, bool (*select)(const RegionBox&, const Vector&), const RegionBox& box) {
    std::map<Key, std::string> views;
    for (const Node* node : nav->nodes)
        if (select(box, node->pos)) views[KeyOf(node->pos)] = Describe(ViewOf(node));
    return views;
}
// The entries where two view maps differ, for a readable failure.
std::string Differences(const std::map<Key, std::string>& a, const std::map<Key, std::string>& b) {
    std::string out;
    int shown = 0;
    for (const auto& [key, view] : a) {
        auto other = b.find(key);
        if (other != b.end() && other->second == view) continue;
        if (++shown > 6) break;
        out += "\n  regenerated " + view + "\n  full        " + (other == b.end() ? "(none)" : other->second);
    }
    for (const auto& [key, view] : b) {
        if (a.count(key) || ++shown > 6) continue;
        out += "\n  only in full " + view;
    }
    return out;
}
#define EXPECT_SAME_VIEWS(a, b)                     \
    do {                                            \
        const auto viewsA = (a), viewsB = (b);      \
        EXPECT_TRUE(viewsA == viewsB) << Differences(viewsA, viewsB); \
    } while (0)

bool Anywhere(const RegionBox&, const Vector&) { return true; }
// The box and a grid step around it across, as high as a step reaches.
bool InOrBeside(const RegionBox& box, const Vector& p) {
    return p.x >= box.mins.x - 33 && p.x <= box.maxs.x + 33 && p.y >= box.mins.y - 33 && p.y <= box.maxs.y + 33 &&
           p.z >= box.mins.z - 64 && p.z <= box.maxs.z + 64;
}

// What must not change outside the box: the records in their order, with
// their positions and the slots that lead to other outside nodes (a slot
// that is empty or leads into the box may become the other).
struct OutsideShot {
    std::vector<const Node*> records;
    std::vector<NodeView> views;
    bool operator==(const OutsideShot&) const = default;
};
OutsideShot Outside(const Nav* nav, const RegionBox& box) {
    OutsideShot shot;
    for (const Node* node : nav->nodes) {
        if (box.Contains(node->pos)) continue;
        NodeView view = ViewOf(node);
        for (int d = 0; d < 8; ++d)
            if (!node->connections[d] || box.Contains(node->connections[d]->pos)) view.links[d] = Key{-1, -1, -1};
        shot.records.push_back(node);
        shot.views.push_back(view);
    }
    return shot;
}

void Regenerate(Nav* nav, const RegionBox& box) {
    Regeneration regeneration(nav, box);
    ASSERT_TRUE(regeneration.Run(nullptr));
    EXPECT_FALSE(nav->generating);
    EXPECT_TRUE(nav->generated);
}

struct WorldRegeneration : ::testing::Test {
    EngineWorld engine;
    void SetUp() override { ASSERT_TRUE(engine.Ready()) << engine.Error(); }
};

// Synthetic rooms: a floor with a wall across it at x = 0 and a doorway.
void BuildRooms(qmcol::World& world, bool doorShut, bool pillar, bool platform) {
    world.Clear();
    world.AddBox({-512, -256, -16}, {512, 256, 0});
    world.AddBox({-8, -256, 0}, {8, -48, 128});
    world.AddBox({-8, 48, 0}, {8, 256, 128});
    if (doorShut) world.AddBox({-8, -48, 0}, {8, 48, 128});
    if (pillar) world.AddBox({-200, 40, 0}, {-136, 104, 128});
    // A platform 96 wu high (a drop off it, a jump onto it).
    if (platform) world.AddBox({200, -120, 0}, {328, 8, 96});
}

}  // namespace

// After each change of the world inside a box, the regenerated grid is the
// full generation of the changed world from the same seeds: every node at
// the same position with its links to the same positions; the nodes outside
// keep their records, order and links among themselves.
TEST_F(WorldRegeneration, BoxGivesTheFullGenerationOfTheChangedWorld) {
    const std::vector<Vector> points = {Vector(-384, 0, 8), Vector(384, 192, 8)};
    struct Change {
        const char* name;
        bool before[3], after[3];  // door shut, pillar, platform
        RegionBox box;
        Settings settings;
    };
    const Settings plain, four{false, 30, 0}, oneWay{true, 128, 100};
    const Change changes[] = {
        {"door opens", {true, false, false}, {false, false, false}, RegionBox({-40, -48, -8}, {40, 48, 128}), plain},
        {"door opens, a box of the doorway alone", {true, false, false}, {false, false, false}, RegionBox({-16, -48, -8}, {16, 48, 128}), plain},
        {"door opens, four ways", {true, false, false}, {false, false, false}, RegionBox({40, 48, -8}, {-40, -48, 128}), four},
        {"door shuts", {false, false, false}, {true, false, false}, RegionBox({-40, -64, -8}, {40, 64, 128}), plain},
        {"pillar placed", {false, false, false}, {false, true, false}, RegionBox({-232, 8, -8}, {-104, 136, 200}), plain},
        {"pillar taken away", {false, true, false}, {false, false, false}, RegionBox({-232, 8, -8}, {-104, 136, 200}), plain},
        {"platform rises, drops and jumps", {false, false, false}, {false, false, true}, RegionBox({168, -152, -8}, {360, 40, 200}), oneWay},
        {"platform goes, drops and jumps", {false, false, true}, {false, false, false}, RegionBox({168, -152, -8}, {360, 40, 200}), oneWay},
        {"empty box", {true, false, false}, {true, false, false}, RegionBox({1000, 1000, 0}, {1100, 1100, 10}), plain},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        BuildRooms(engine.world, c.before[0], c.before[1], c.before[2]);
        const std::vector<Vector> seeds = GroundSeeds(points);
        ASSERT_EQ(seeds.size(), 2u);
        NavPtr nav(Generated(seeds, c.settings));
        ASSERT_GT(nav->nodes.Count(), 200u);
        const OutsideShot outside = Outside(nav.get(), c.box);
        BuildRooms(engine.world, c.after[0], c.after[1], c.after[2]);
        Regenerate(nav.get(), c.box);
        NavPtr full(Generated(seeds, c.settings));
        EXPECT_EQ(nav->nodes.Count(), full->nodes.Count());
        EXPECT_SAME_VIEWS(Views(nav.get(), Anywhere, c.box), Views(full.get(), Anywhere, c.box));
        EXPECT_TRUE(Outside(nav.get(), c.box) == outside);
        for (std::size_t i = 0; i < nav->nodes.Count(); ++i) ASSERT_EQ(nav->nodes[i]->id, static_cast<int32_t>(i));
    }
}

// oa_dm1 with a wall put up across a stretch of floor, then taken away
// again (the map loaded anew): inside the box and a step around it the
// regenerated grid is the full generation's, and after the wall goes the
// grid there is the original one.
TEST_F(WorldRegeneration, WallAddedAndRemovedOnARealMap) {
    std::string error;
    const std::string map = std::string(kMapArchive) + ":maps/oa_dm1.bsp";
    ASSERT_TRUE(engine.world.Load(map, &error)) << error;
    const std::vector<Vector> seeds = GroundSeeds(DeathmatchSpawns(engine.world));
    ASSERT_FALSE(seeds.empty());
    const Settings settings;
    NavPtr original(Generated(seeds, settings));
    ASSERT_GT(original->nodes.Count(), 1000u);
    // The wall: across the floor a few steps from the first seed.
    const Vector at(SnapToGrid(seeds[0].x, 32) + 80, SnapToGrid(seeds[0].y, 32), seeds[0].z);
    const RegionBox box(Vector(at.x - 64, at.y - 128, at.z - 40), Vector(at.x + 64, at.y + 128, at.z + 100));

    NavPtr nav(Generated(seeds, settings));
    const OutsideShot outside = Outside(nav.get(), box);
    engine.world.AddBox({at.x - 4, at.y - 96, at.z - 8}, {at.x + 4, at.y + 96, at.z + 120});
    Regenerate(nav.get(), box);
    NavPtr walled(Generated(seeds, settings));
    const auto regenerated = Views(nav.get(), InOrBeside, box);
    EXPECT_GT(regenerated.size(), 20u);
    EXPECT_SAME_VIEWS(regenerated, Views(walled.get(), InOrBeside, box));
    EXPECT_NE(regenerated, Views(original.get(), InOrBeside, box)) << "the wall changed nothing";
    EXPECT_TRUE(Outside(nav.get(), box) == outside);

    ASSERT_TRUE(engine.world.Load(map, &error)) << error;
    Regenerate(nav.get(), box);
    EXPECT_SAME_VIEWS(Views(nav.get(), InOrBeside, box), Views(original.get(), InOrBeside, box));
    EXPECT_TRUE(Outside(nav.get(), box) == outside);
}

// The bulk removal against RemoveNode of each node in the box, one at a
// time, on random boxes of a generated grid: the same nodes in the same
// order with the same ids and slots, the same position answers and the
// same k-d tree, item for item.
TEST_F(WorldRegeneration, BulkRemovalIsRemovingEachNodeInTurn) {
    engine.world.LoadDefaultArena();
    const std::vector<Vector> seeds = {Vector(0, 0, 0.1f), Vector(-300, 200, 0.1f)};
    std::mt19937 random(27);
    std::uniform_real_distribution<float> coordinate(-700, 700), size(0, 400);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        NavPtr bulk(Generated(seeds, Settings{}));
        NavPtr single(Generated(seeds, Settings{}));
        ASSERT_EQ(bulk->nodes.Count(), single->nodes.Count());
        // Links beside the slots into and out of the box go as RemoveNode drops them.
        for (std::size_t i = 0; i + 7 < bulk->nodes.Count(); i += 97) {
            AddNodeLink(bulk->nodes[i], bulk->nodes[i + 7], 5.0f);
            AddNodeLink(single->nodes[i], single->nodes[i + 7], 5.0f);
        }
        const Vector corner(coordinate(random), coordinate(random), -50);
        const RegionBox box(corner, corner + Vector(size(random), size(random), 300));
        std::vector<Node*> inBox;
        for (Node* node : single->nodes)
            if (box.Contains(node->pos)) inBox.push_back(node);
        for (Node* node : inBox) RemoveNode(single.get(), node);
        const BoxRemoval removal = RemoveNodesInBox(bulk.get(), box);
        EXPECT_EQ(removal.removed, inBox.size());

        ASSERT_EQ(bulk->nodes.Count(), single->nodes.Count());
        for (std::size_t i = 0; i < bulk->nodes.Count(); ++i) {
            const Node* a = bulk->nodes[i];
            const Node* b = single->nodes[i];
            ASSERT_EQ(Describe(ViewOf(a)), Describe(ViewOf(b))) << i;
            ASSERT_EQ(a->id, b->id);
            ASSERT_EQ(LinkCount(a), LinkCount(b)) << i;
            ASSERT_EQ(GetNode(bulk.get(), a->pos), a);
            ASSERT_TRUE(KdItemIs(bulk->kdTree, i, a, b->pos.x, b->pos.y, b->pos.z));
            ASSERT_TRUE(KdItemIs(single->kdTree, i, b, a->pos.x, a->pos.y, a->pos.z));
        }
        EXPECT_EQ(KdSize(bulk->kdTree), KdSize(single->kdTree));
        for (Node* node : inBox) EXPECT_EQ(GetNode(bulk.get(), node->pos), nullptr);
    }
}

// A regeneration refuses while a run of the Nav is under way; a full run
// started while one is under way takes the Nav over.
TEST_F(WorldRegeneration, ClaimsAndTakeOver) {
    BuildRooms(engine.world, false, false, false);
    NavPtr nav(Generated({Vector(-384, 0, 0.1f)}, Settings{}));
    const RegionBox box({-100, -100, -8}, {100, 100, 100});
    nav->generating = true;
    EXPECT_FALSE(Regeneration(nav.get(), box).Run(nullptr));
    nav->generating = false;

    Regeneration regeneration(nav.get(), box);
    ASSERT_TRUE(regeneration.Claim());
    EXPECT_FALSE(Regeneration(nav.get(), box).Claim());
    regeneration.Begin();
    EXPECT_GT(regeneration.Removed(), 0u);
    EXPECT_FALSE(regeneration.Step());
    StartGenerationRun(nav.get());
    RunGeneration(nav.get(), nullptr);
    const std::size_t full = nav->nodes.Count();
    EXPECT_TRUE(regeneration.Step());
    regeneration.Finish();
    EXPECT_EQ(nav->nodes.Count(), full);
    EXPECT_TRUE(nav->generated);
    EXPECT_FALSE(nav->generating);
}
