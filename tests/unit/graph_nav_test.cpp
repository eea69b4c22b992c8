// Nav and Node records and the graph operations: construction defaults, grid
// rounding, direction pairing, AddNode (limit, reuse, linking, cursor) and
// RemoveNode (what it renumbers, what it keeps, the k-d tree in sync).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "../support/test_services.h"
#include "base/base_host.h"
#include "graph/kdtree.h"
#include "graph/nav.h"
#include "graph/position_index.h"

namespace {

// The tests that check whether a reused node keeps its normal pass (1, 0, 0) on the second call,
// so an overwritten normal shows up as x = 1.
const Vector kUp(0, 0, 1);

// One Nav per test, made and freed with the test's scope. Node pointers a test holds are valid
// only while its Fixture lives.
struct Fixture {
    Nav* nav;
    std::vector<Node*> removed;
    explicit Fixture(int32_t gridSize = 64) : nav(ConstructNav(gridSize, TestServices())) {}
    ~Fixture() { FreeNav(nav); }  // removed nodes included: the Nav is their home
    void Remove(Node* node) {
        // The answer is taken before RemoveNode runs, so it describes the node as it stood before
        // the removal.
        const bool current = IsCurrentNode(nav, node);
        RemoveNode(nav, node);
        if (current) removed.push_back(node);
    }
};

// The payloads of every tree item, by a range query that covers everything.
std::multiset<void*> TreeContents(KdTree* tree) {
    // A multiset keeps repeats, so a node that entered the tree twice makes the comparison with
    // the array fail instead of being merged away.
    std::multiset<void*> contents;
    const double origin[3] = {0, 0, 0};
    KdResult* result = KdNearestRange(tree, origin, 1e30);
    for (; result && !KdResultEnd(result); KdResultNext(result)) contents.insert(KdResultPayload(result));
    KdFreeResult(result);
    return contents;
}

// Holds the three structures against each other: each id equals its array index, the tree holds
// the same node pointers as the array, and the position index passes its own check. Tree items are
// compared by pointer and not by coordinates, so a node moved after its insertion still passes
// here; ExpectSameTreeAsAFreshBuild covers that case.
void ExpectStructuresInSync(const Nav* nav) {
    std::multiset<void*> nodes;
    for (std::size_t i = 0; i < nav->nodes.Count(); ++i) {
        EXPECT_EQ(nav->nodes[i]->id, static_cast<int32_t>(i));
        EXPECT_EQ(nav->nodes[i]->Owner(), nav);
        nodes.insert(nav->nodes[i]);
    }
    EXPECT_EQ(TreeContents(nav->kdTree), nodes);
    EXPECT_EQ(KdSize(nav->kdTree), nav->nodes.Count());
    EXPECT_TRUE(nav->positionIndex->Validate());
}

// The Nav's tree answers every query as a tree freshly built from the node
// array in order: same nearest items, same range hits in the same order.
void ExpectSameTreeAsAFreshBuild(const Nav* nav, std::mt19937& random) {
    // Insertion order shapes the tree, so the reference copy takes the nodes in array order and at
    // their present positions. The generator comes in by reference, so repeated calls within a
    // test go on to new query points.
    KdTree* fresh = KdCreate();
    for (Node* n : nav->nodes) KdInsert(fresh, n->pos.x, n->pos.y, n->pos.z, n);
    EXPECT_EQ(KdDepth(nav->kdTree), KdDepth(fresh));
    for (int k = 0; k < 20; ++k) {
        const double q[3] = {static_cast<double>(random() % 3000), static_cast<double>(random() % 3000),
                             static_cast<double>(random() % 2) * 64};
        KdResult* x = KdNearest(nav->kdTree, q);
        KdResult* y = KdNearest(fresh, q);
        // Both trees must agree on having no answer, as may happen when they are empty; only then
        // are the payloads compared.
        ASSERT_EQ(x == nullptr, y == nullptr);
        if (x) {
            EXPECT_EQ(KdResultPayload(x), KdResultPayload(y));
        }
        KdFreeResult(x);
        KdFreeResult(y);
        // Rounds 0, 4, 8, 12 and 16 use a radius that takes in the whole graph, which compares the
        // order of all items; the others use 0 to 299 and compare partial hits.
        const double radius = k % 4 == 0 ? 1e9 : static_cast<double>(random() % 300);
        KdResult* r = KdNearestRange(nav->kdTree, q, radius);
        KdResult* s = KdNearestRange(fresh, q, radius);
        // The loop below tests only r for its end, so the sizes must match first or s could run
        // out before it.
        ASSERT_EQ(KdResultSize(r), KdResultSize(s));
        for (; !KdResultEnd(r); KdResultNext(r), KdResultNext(s)) ASSERT_EQ(KdResultPayload(r), KdResultPayload(s));
        KdFreeResult(r);
        KdFreeResult(s);
    }
    KdFree(fresh);
}

}  // namespace

TEST(Nav, ConstructionDefaults) {
    struct Case {
        int32_t gridSize;
        float offsetZ;
    };
    // Odd and negative sizes show which way the half is cut: 65 gives 32, -3 gives -1 and -1 gives
    // 0, where rounding down would give -2 and -1 for the last two.
    for (const Case c : {Case{64, 32}, Case{65, 32}, Case{0, 0}, Case{-3, -1}, Case{1, 0}, Case{-1, 0}}) {
        Fixture f(c.gridSize);
        const Nav* nav = f.nav;
        EXPECT_EQ(nav->gridSize, c.gridSize);
        EXPECT_EQ(nav->connectOffset.x, 0.0f);
        EXPECT_EQ(nav->connectOffset.y, 0.0f);
        EXPECT_EQ(nav->connectOffset.z, c.offsetZ) << c.gridSize;
        EXPECT_FALSE(nav->generated);
        EXPECT_FALSE(nav->generating);
        EXPECT_FALSE(nav->diagonal);
        EXPECT_EQ(nav->numDirections, 4);
        EXPECT_EQ(nav->mask, 81931);
        // A negative limit means no limit, as the AddNode limit test shows with -7.
        EXPECT_EQ(nav->maxDistance, -1);
        EXPECT_EQ(nav->heuristic, HEURISTIC_MANHATTAN);
        EXPECT_EQ(nav->startNode, nullptr);
        EXPECT_EQ(nav->endNode, nullptr);
        EXPECT_EQ(nav->nodes.Count(), 0u);
        EXPECT_EQ(nav->walkableSeeds.Count(), 0u);
        ASSERT_NE(nav->kdTree, nullptr);
        EXPECT_EQ(KdSize(nav->kdTree), 0u);
        ASSERT_NE(nav->positionIndex, nullptr);
    }
}

TEST(Nav, NodeArrayTakesItsRoomFromTheEngineAllocator) {
    // Taken before the Fixture exists, because constructing the Nav is what reserves the room.
    // Comparing the difference leaves out whatever was already allocated.
    const AllocatorStats before = GetAllocatorStats();
    Fixture f;
    // 10240 node references reserved up front, plus the seed list and the index.
    EXPECT_GE(GetAllocatorStats().liveBytes - before.liveBytes, static_cast<int64_t>(10240 * sizeof(Node*)));
}

TEST(Nav, SetGridSizeHalvesTowardZeroForTheOffset) {
    Fixture f;
    // One Nav goes through all the sizes, so each call must replace the offset the previous one
    // left, starting from 32 for the default 64.
    for (const auto& [size, z] : std::vector<std::pair<int32_t, float>>{{-3, -1}, {7, 3}, {0, 0}, {64, 32}}) {
        SetGridSize(f.nav, size);
        EXPECT_EQ(f.nav->gridSize, size);
        EXPECT_EQ(f.nav->connectOffset.z, z) << size;
    }
}

TEST(SnapToGrid, RoundsHalvesAwayFromZero) {
    struct Case {
        float value, grid, expected;
    };
    // The value is rounded in units of the grid: 95 / 64 is about 1.48 and gives 1 x 64 = 64,
    // while -96 / 64 is -1.5 and gives -2 x 64 = -128. The 1e20 case would break a version that
    // went through a 32-bit or 64-bit integer.
    const Case cases[] = {
        {31.9f, 64, 0},   {32, 64, 64},       {95, 64, 64},   {100, 64, 128}, {-31, 64, 0},
        {-32, 64, -64},   {-96, 64, -128},    {0, 64, 0},     {1e20f, 64, 1e20f},
        {2.5f, 1, 3},     {-2.5f, 1, -3},     {7, 10, 10},
    };
    for (const Case& c : cases) {
        const float snapped = SnapToGrid(c.value, c.grid);
        EXPECT_EQ(snapped, c.expected) << c.value << " on " << c.grid;
        // Negative zero compares equal to zero, so the check above can't see it; -31 on 64 is a
        // case where plain rounding would produce it.
        EXPECT_FALSE(std::signbit(snapped) && snapped == 0) << "negative zero for " << c.value;
    }
    EXPECT_TRUE(std::isnan(SnapToGrid(5, 0)));  // no grid, no lattice: NaN, not a crash
}

TEST(OppositeDirection, PairsTheCompassAndMapsOtherNumbersToZero) {
    // The pairs are 0 with 1, 2 with 3, 4 with 7 and 5 with 6; the diagonals pair from the outside
    // in, so flipping the lowest bit works only for the first four.
    const int expected[8] = {1, 0, 3, 2, 7, 6, 5, 4};
    for (int d = 0; d < 8; ++d) {
        EXPECT_EQ(OppositeDirection(d), expected[d]);
        EXPECT_EQ(OppositeDirection(OppositeDirection(d)), d);
        // The steps of opposite directions cancel.
        EXPECT_EQ(kDirectionStepX[d] + kDirectionStepX[expected[d]], 0);
        EXPECT_EQ(kDirectionStepY[d] + kDirectionStepY[expected[d]], 0);
    }
    // Zero is also the proper answer for direction 1, so a caller can't use the result to detect a
    // bad number.
    for (int d : {-1, 8, 9, 100, INT32_MIN, INT32_MAX}) EXPECT_EQ(OppositeDirection(d), 0) << d;
}

TEST(AddNode, DistanceLimitPassesAtTheLimitOnly) {
    struct Case {
        int32_t limit;
        Vector at;
        bool made;
    };
    // The distance is a straight line: (0, 60, 80) is sqrt(3600 + 6400) = 100 away and passes.
    // 100.5 fails, so the fraction is not dropped before the comparison. Zero and negative limits
    // switch the check off.
    const Case cases[] = {
        {100, {100, 0, 0}, true},  {100, {100.5f, 0, 0}, false}, {100, {0, 60, 80}, true},
        {100, {0, 0, -101}, false}, {0, {1e6f, 0, 0}, true},     {-7, {1e6f, 0, 0}, true},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.nav->maxDistance = c.limit;
        f.nav->maxDistanceOrigin = Vector(0, 0, 0);
        Node* node = AddNode(f.nav, c.at, kUp, NORTH, nullptr);
        EXPECT_EQ(node != nullptr, c.made) << c.limit << " at " << c.at.x << "," << c.at.y << "," << c.at.z;
        EXPECT_EQ(f.nav->nodes.Count(), c.made ? 1u : 0u);
        ExpectStructuresInSync(f.nav);
    }
}

TEST(AddNode, ReusesANodeWithinToleranceUnchanged) {
    Fixture f;
    Node* first = AddNode(f.nav, Vector(0, 0, 0), kUp, NORTH, nullptr);
    // The tolerance applies to each axis alone: 28 is within 0.45 x 64 = 28.8 on all three, though
    // the straight distance is about 48.5.
    Node* again = AddNode(f.nav, Vector(28, -28, 28), Vector(1, 0, 0), NORTH, nullptr);
    EXPECT_EQ(again, first);
    EXPECT_EQ(f.nav->nodes.Count(), 1u);
    EXPECT_EQ(first->normal.x, 0.0f);
    EXPECT_EQ(first->pos.x, 0.0f);
    EXPECT_EQ(first->connections[NORTH], nullptr);
    EXPECT_EQ(first->scannedDirections, 0);
    ExpectStructuresInSync(f.nav);
}

TEST(AddNode, LinksToTheParentAndMovesTheCursorOnlyForNewNodes) {
    Fixture f;
    Node* parent = AddNode(f.nav, Vector(0, 0, 0), kUp, NORTH, nullptr);
    EXPECT_EQ(f.nav->currentNode, nullptr);  // no parent: cursor untouched
    Node* east = AddNode(f.nav, Vector(64, 0, 0), kUp, EAST, parent);
    EXPECT_EQ(parent->connections[EAST], east);
    EXPECT_EQ(east->connections[WEST], parent);
    // The new node has the way back marked as scanned, so a walk won't turn round to its parent.
    // The parent's own bit stays clear: marking the direction just tried is left to the caller.
    EXPECT_EQ(east->scannedDirections, 1 << WEST);
    EXPECT_EQ(parent->scannedDirections, 0);
    EXPECT_EQ(east->parent, parent);
    EXPECT_EQ(f.nav->currentNode, east);

    // Reaching an existing node links it but leaves the cursor and its parent.
    Node* north = AddNode(f.nav, Vector(0, 64, 0), kUp, NORTH, parent);
    EXPECT_EQ(f.nav->currentNode, north);
    // (64, 1, 0) is one unit from east, so AddNode hands that node back and makes the diagonal
    // link from north to it.
    Node* reused = AddNode(f.nav, Vector(64, 1, 0), kUp, SOUTHEAST, north);
    EXPECT_EQ(reused, east);
    EXPECT_EQ(north->connections[SOUTHEAST], east);
    EXPECT_EQ(east->connections[NORTHWEST], north);
    EXPECT_EQ(east->parent, parent);
    EXPECT_EQ(east->scannedDirections, (1 << WEST) | (1 << NORTHWEST));
    EXPECT_EQ(f.nav->currentNode, north);

    // Overwritten slots: the former occupant keeps its link back.
    Node* other = AddNode(f.nav, Vector(640, 0, 0), kUp, EAST, parent);
    EXPECT_EQ(parent->connections[EAST], other);
    EXPECT_EQ(east->connections[WEST], parent);
    ExpectStructuresInSync(f.nav);
}

TEST(RemoveNode, RenumbersLaterNodesAndKeepsTheRemovedRecord) {
    Fixture f;
    std::vector<Node*> nodes;
    for (int i = 0; i < 5; ++i) nodes.push_back(AddNode(f.nav, Vector(64.0f * i, 0, 0), kUp, NORTH, nullptr));
    // The nodes were added without a parent and so have no links; these are set by hand to give
    // the removal something to clear.
    nodes[2]->connections[EAST] = nodes[3];
    nodes[3]->connections[WEST] = nodes[2];
    nodes[2]->connections[WEST] = nodes[1];
    nodes[1]->connections[EAST] = nodes[4];  // points elsewhere: cleared all the same
    nodes[2]->scannedDirections = 0x5;
    f.nav->currentNode = nodes[2];
    f.nav->startNode = nodes[2];

    f.Remove(nodes[2]);
    ASSERT_EQ(f.nav->nodes.Count(), 4u);
    EXPECT_EQ(nodes[0]->id, 0);
    EXPECT_EQ(nodes[1]->id, 1);
    EXPECT_EQ(nodes[3]->id, 2);
    EXPECT_EQ(nodes[4]->id, 3);
    EXPECT_EQ(nodes[3]->connections[WEST], nullptr);
    // The removal follows the removed node's WEST link to nodes[1] and clears the opposite slot
    // there without looking at what it holds, so the link to nodes[4] goes too.
    EXPECT_EQ(nodes[1]->connections[EAST], nullptr);
    // The removed record keeps everything of its own.
    EXPECT_EQ(nodes[2]->id, 2);
    EXPECT_EQ(nodes[2]->connections[EAST], nodes[3]);
    EXPECT_EQ(nodes[2]->connections[WEST], nodes[1]);
    EXPECT_EQ(nodes[2]->scannedDirections, 0x5);
    EXPECT_EQ(f.nav->currentNode, nodes[2]);
    EXPECT_EQ(f.nav->startNode, nodes[2]);
    EXPECT_EQ(GetNode(f.nav, Vector(128, 0, 0)), nullptr);
    ExpectStructuresInSync(f.nav);

    // Removing the last entry shifts nothing.
    f.Remove(nodes[4]);
    EXPECT_EQ(nodes[3]->id, 2);
    ExpectStructuresInSync(f.nav);
}

TEST(RemoveNode, IgnoresNodesThatAreNotTheEntryAtTheirId) {
    Fixture f;
    Fixture other;
    Node* a = AddNode(f.nav, Vector(0, 0, 0), kUp, NORTH, nullptr);
    Node* b = AddNode(f.nav, Vector(64, 0, 0), kUp, NORTH, nullptr);
    Node* foreign = AddNode(other.nav, Vector(0, 0, 0), kUp, NORTH, nullptr);  // id 0 too
    // The id alone would match a, which also has id 0; the entry at that id must be this very node
    // for the removal to go ahead.
    RemoveNode(f.nav, foreign);
    EXPECT_EQ(f.nav->nodes.Count(), 2u);
    f.Remove(a);
    EXPECT_EQ(b->id, 0);
    RemoveNode(f.nav, a);  // again: its id 0 is now b's entry
    EXPECT_EQ(f.nav->nodes.Count(), 1u);
    EXPECT_EQ(f.nav->nodes[0], b);
    RemoveNode(f.nav, nullptr);
    Node stray;
    // Ids past the end and below zero must be turned down before they are used as an index.
    stray.id = 1000;
    RemoveNode(f.nav, &stray);
    stray.id = -1;
    RemoveNode(f.nav, &stray);
    EXPECT_EQ(f.nav->nodes.Count(), 1u);
    ExpectStructuresInSync(f.nav);
    ExpectStructuresInSync(other.nav);
}

TEST(RemoveNode, RebuildsTheTreeFromCurrentPositionsInArrayOrder) {
    Fixture f;
    std::mt19937 random(7);
    std::vector<Node*> nodes;
    // Two draws may hit the same place, and AddNode then returns the earlier node. The vector can
    // hold repeats and the array fewer than 300 nodes, so the steps below pick from the array.
    for (int i = 0; i < 300; ++i)
        nodes.push_back(AddNode(f.nav, Vector(64.0f * (random() % 40), 64.0f * (random() % 40), 0), kUp, NORTH,
                                nullptr));
    // A moved node is found by the tree at its old place until the rebuild.
    Node* moved = f.nav->nodes[10];
    SetNodePosition(moved, Vector(100000, 0, 0));
    const double far[3] = {100000, 0, 0};
    f.nav->generated = true;
    KdResult* before = KdNearest(f.nav->kdTree, far);
    // This needs node 10 not to be the item nearest the far point at its old place, which depends
    // on the seed and the draws above.
    EXPECT_NE(KdResultPayload(before), moved);
    KdFreeResult(before);
    f.Remove(f.nav->nodes[0]);
    KdResult* after = KdNearest(f.nav->kdTree, far);
    EXPECT_EQ(KdResultPayload(after), moved);
    KdFreeResult(after);

    ExpectSameTreeAsAFreshBuild(f.nav, random);

    // More removals, before and after moved nodes: the tree stays what a
    // fresh insertion of the array in order makes.
    for (int k = 0; k < 40; ++k) {
        // Moves don't look for a node to reuse, so several nodes may come to share a place; the
        // order of equal hits then depends on the tree being built in array order. The height 64
        // matches one of the two heights the queries use.
        if (k % 3 == 0) SetNodePosition(f.nav->nodes[random() % f.nav->nodes.Count()], Vector(64.0f * (random() % 40), 0, 64));
        f.Remove(f.nav->nodes[random() % f.nav->nodes.Count()]);
        ExpectSameTreeAsAFreshBuild(f.nav, random);
    }
    f.Remove(f.nav->nodes[f.nav->nodes.Count() - 1]);
    ExpectSameTreeAsAFreshBuild(f.nav, random);
    ExpectStructuresInSync(f.nav);
}

// Nodes placed as generation places them (each from its parent, linked to
// its neighbours) enter the tree below nearby items, and re-enter it so after
// a removal: the tree must still be what inserting the array in order makes.
TEST(RemoveNode, LinkedGridsKeepTheTreeOfAFreshBuild) {
    Fixture f;
    std::mt19937 random(21);
    // A depth-first walk over a 30 x 30 lattice with holes and two heights.
    auto inside = [](const Vector& v) { return std::fabs(v.x) <= 15 * 64 && std::fabs(v.y) <= 15 * 64; };
    Node* cursor = AddNode(f.nav, Vector(0, 0, 0), kUp, NORTH, nullptr);
    // Each pass tries the lowest direction not yet scanned from the cursor. When all four are done
    // it steps back to the parent, and the first node's null parent ends the walk.
    while (cursor) {
        int d = 0;
        while (d < 4 && (cursor->scannedDirections & (1u << d))) ++d;
        if (d == 4) {
            cursor = cursor->parent;
            continue;
        }
        // Marked before the step is tried, so one that leaves the area, meets a hole or reaches an
        // existing node isn't tried again; without this the walk would not end.
        cursor->scannedDirections = static_cast<uint8_t>(cursor->scannedDirections | (1u << d));
        Vector next(cursor->pos.x + static_cast<float>(kDirectionStepX[d] * 64),
                    cursor->pos.y + static_cast<float>(kDirectionStepY[d] * 64), 0);
        // With x in steps of 64, every fourth column is raised: x = 256 leaves 0 and gets 8, x =
        // 192 leaves 192 and gets 0. The first node stands at height 0 in a raised column, but 8
        // is within the reuse tolerance, so coming back there finds it.
        next.z = std::fmod(std::fabs(next.x), 256.0f) < 64 ? 8.0f : 0.0f;
        if (!inside(next) || random() % 12 == 0) continue;
        Node* before = f.nav->currentNode;
        AddNode(f.nav, next, kUp, d, cursor);
        // AddNode moves the Nav's cursor only for a new node, so a change here means a node was
        // made and the walk goes on from it. After a reuse the walk stays where it is.
        if (f.nav->currentNode != before) cursor = f.nav->currentNode;
    }
    // Guards against holes that cut the walk short, since a small graph would make the comparisons
    // below prove little.
    ASSERT_GT(f.nav->nodes.Count(), 500u);
    ExpectSameTreeAsAFreshBuild(f.nav, random);
    for (int k = 0; k < 25; ++k) {
        if (k % 4 == 1) SetNodePosition(f.nav->nodes[random() % f.nav->nodes.Count()], Vector(64.0f * (random() % 20), 0, 8));
        f.Remove(f.nav->nodes[random() % f.nav->nodes.Count()]);
        ExpectSameTreeAsAFreshBuild(f.nav, random);
    }
    ExpectStructuresInSync(f.nav);
}

TEST(Nav, ClearNodesEmptiesTheArrayAndTheIndexButNotTheTree) {
    Fixture f;
    std::vector<Node*> kept;
    for (int i = 0; i < 3; ++i) kept.push_back(AddNode(f.nav, Vector(64.0f * i, 0, 0), kUp, NORTH, nullptr));
    ClearNodes(f.nav);
    EXPECT_EQ(f.nav->nodes.Count(), 0u);
    EXPECT_EQ(GetNode(f.nav, Vector(0, 0, 0)), nullptr);
    EXPECT_EQ(KdSize(f.nav->kdTree), 3u);  // the caller empties the tree itself
    for (Node* n : kept) EXPECT_EQ(n->Owner(), nullptr);
    // Does the caller's half of the clearing, so the tree no longer refers to nodes the array has
    // dropped.
    KdClear(f.nav->kdTree);
}

TEST(Nav, AppendNodeNumbersAndIndexesButLeavesTheTreeToTheCaller) {
    Fixture f;
    Node* a = ConstructNode(Vector(0, 0, 0), kUp, nullptr);
    Node* b = ConstructNode(Vector(0, 0, 0), kUp, a);  // same place: no reuse test here
    AppendNode(f.nav, a);
    AppendNode(f.nav, b);
    EXPECT_EQ(a->id, 0);
    EXPECT_EQ(b->id, 1);
    EXPECT_EQ(a->Owner(), f.nav);
    EXPECT_EQ(KdSize(f.nav->kdTree), 0u);
    // Both nodes lie within tolerance of (1, 1, 1); the one with the lower id is returned.
    EXPECT_EQ(GetNode(f.nav, Vector(1, 1, 1)), a);
    EXPECT_TRUE(f.nav->positionIndex->Validate());
    EXPECT_EQ(f.nav->currentNode, nullptr);
}
