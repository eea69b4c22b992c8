// Running out of memory is a std::bad_alloc everywhere in the module: the
// engine kit's array throws it and keeps its entries, a Nav that cannot be
// made leaves nothing behind, an edit that cannot be completed changes
// nothing, added or removed (a job failing on a worker:
// module_binding_test.cpp).
#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <vector>

#include "../support/heap_hooks.h"
#include "../support/lattice.h"
#include "../support/refusing_allocator.h"
#include "../support/test_services.h"
#include "engine/growable_array.h"
#include "graph/kdtree.h"
#include "graph/nav.h"
#include "graph/position_index.h"
#include "graph/scores.h"
#include "pathfinding/search.h"

namespace {

TEST(GrowableArrayOutOfMemory, RefusedGrowthThrowsAndKeepsTheEntries) {
    RefusingAllocator allocator;
    GrowableArray<int> array;
    for (int i = 0; i < 4; ++i) array.AddToTail(i);
    ASSERT_EQ(array.Count(), array.Capacity()) << "the next append must grow";
    allocator.Arm(1);
    EXPECT_THROW(array.AddToTail(4), std::bad_alloc);
    allocator.Arm(1);
    EXPECT_THROW(array.AddToHead(-1), std::bad_alloc);
    allocator.Arm(1);
    EXPECT_THROW(array.EnsureRoom(1), std::bad_alloc);
    EXPECT_THROW(array.EnsureCapacity(SIZE_MAX / 2), std::bad_alloc) << "a size that overflows";
    ASSERT_EQ(array.Count(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(array[static_cast<std::size_t>(i)], i);
    array.AddToTail(4);
    EXPECT_EQ(array.Count(), 5u);
    EXPECT_EQ(array[4], 4);
    // EnsureRoom grows as appends do: the appends it made room for cannot fail.
    array.EnsureRoom(20);
    const std::size_t capacity = array.Capacity();
    allocator.Arm(1);
    for (int i = 0; i < 20; ++i) array.AddToTail(i);
    EXPECT_EQ(array.Capacity(), capacity);
}

TEST(NavOutOfMemory, ConstructNavThrowsWithNothingLeftBehind) {
    // Each heap allocation ConstructNav makes is refused in turn: the call
    // throws, and (under the leak checker) frees what it had made.
    int refusals = 0;
    for (long n = 1;; ++n) {
        FailHeapAllocation(n);
        Nav* nav = nullptr;
        try {
            nav = ConstructNav(32, TestServices());
        } catch (const std::bad_alloc&) {
            ++refusals;
        }
        FailHeapAllocation(0);
        if (nav) {
            EXPECT_EQ(nav->nodes.Count(), 0u);
            FreeNav(nav);
            break;
        }
        ASSERT_LT(n, 1000);
    }
    EXPECT_GE(refusals, 2) << "the Nav and its k-d tree at least";
    RefusingAllocator allocator;
    allocator.Arm(1);
    EXPECT_THROW(ConstructNav(32, TestServices()), std::bad_alloc) << "the node list's room";
}

struct Shape {
    std::size_t nodes;
    std::size_t made;
    std::size_t indexed;
    bool operator==(const Shape&) const = default;
};

Shape ShapeOf(const Nav* nav) { return {nav->nodes.Count(), nav->madeNodes.Count(), KdSize(nav->kdTree)}; }

// A node added to a full node list: every refused allocation on the way
// leaves the Nav exactly as it was, and the same call then succeeds.
TEST(NavOutOfMemory, AddNodeEitherCompletesOrChangesNothing) {
    Nav* nav = ConstructNav(32, TestServices());
    const Vector up(0, 0, 1);
    float x = 0;
    while (nav->nodes.Count() < nav->nodes.Capacity()) {
        ASSERT_NE(AddNode(nav, Vector(x, 0, 0), up, NORTH, nullptr), nullptr);
        x += 64;
    }
    const Vector position(x, 0, 0);
    {
        RefusingAllocator allocator;
        int refused = 0;
        for (long n = 1; n <= 3; ++n) {
            const Shape before = ShapeOf(nav);
            allocator.Arm(n);
            Node* node = nullptr;
            try {
                node = AddNode(nav, position, up, NORTH, nullptr);
            } catch (const std::bad_alloc&) {
            }
            allocator.Arm(0);
            if (node) break;
            ++refused;
            EXPECT_EQ(ShapeOf(nav), before) << "refusal " << n;
            EXPECT_EQ(GetNode(nav, position), nullptr) << "refusal " << n;
        }
        EXPECT_GE(refused, 1) << "the full node list had to grow";
    }
    for (long n = 1;; ++n) {
        const Shape before = ShapeOf(nav);
        FailHeapAllocation(n);
        Node* node = nullptr;
        try {
            node = AddNode(nav, Vector(position.x, 64, 0), up, NORTH, nullptr);
        } catch (const std::bad_alloc&) {
        }
        FailHeapAllocation(0);
        if (node) break;
        EXPECT_EQ(ShapeOf(nav), before) << "heap refusal " << n;
        ASSERT_LT(n, 1000);
    }
    Node* node = GetNode(nav, position);
    ASSERT_NE(node, nullptr);
    const double point[3] = {position.x, position.y, position.z};
    KdResult* nearest = KdNearest(nav->kdTree, point);
    ASSERT_NE(nearest, nullptr);
    EXPECT_EQ(KdResultPayload(nearest), node) << "in the k-d tree too";
    KdFreeResult(nearest);
    EXPECT_EQ(ShapeOf(nav).nodes, ShapeOf(nav).indexed);
    FreeNav(nav);
}

// A node removed from a grid whose nodes show the scores of a search: the
// scores it keeps take memory, and a refusal there (or anywhere else on
// the way) leaves the grid whole; the removal then succeeds.
TEST(NavOutOfMemory, RemoveNodeEitherCompletesOrChangesNothing) {
    Lattice grid(6, 100);
    Nav* nav = grid.nav;
    for (Node* n : nav->nodes) IndexNode(nav, n);
    PathResult result;
    ExecuteFindPath(nav, PathQuery{grid.At(0, 0), grid.At(5, 5)}, &result);
    ASSERT_TRUE(result.found);
    Node* removed = grid.At(2, 2);
    ASSERT_NE(VisibleScoreF(removed), 0.0f) << "the search reached it";
    struct Links {
        std::vector<Node*> slots;
        bool operator==(const Links&) const = default;
    };
    auto snapshot = [nav] {
        Links links;
        for (const Node* n : nav->nodes) links.slots.insert(links.slots.end(), n->connections, n->connections + 8);
        return links;
    };
    const Links before = snapshot();
    const std::size_t count = nav->nodes.Count();
    int refused = 0;
    for (long n = 1;; ++n) {
        FailHeapAllocation(n);
        bool done = false;
        try {
            RemoveNode(nav, removed);
            done = true;
        } catch (const std::bad_alloc&) {
            ++refused;
        }
        FailHeapAllocation(0);
        if (done) break;
        ASSERT_EQ(nav->nodes.Count(), count) << "refusal " << n;
        EXPECT_EQ(snapshot(), before) << "refusal " << n;
        EXPECT_EQ(nav->nodes[static_cast<std::size_t>(removed->id)], removed);
        EXPECT_TRUE(nav->positionIndex->Validate());
        EXPECT_EQ(KdSize(nav->kdTree), count);
        ASSERT_LT(n, 1000);
    }
    EXPECT_GE(refused, 1) << "the kept scores at least";
    EXPECT_EQ(nav->nodes.Count(), count - 1);
    EXPECT_EQ(KdSize(nav->kdTree), count - 1);
    EXPECT_TRUE(nav->positionIndex->Validate());
    EXPECT_FALSE(removed->inNav);
}

}  // namespace
