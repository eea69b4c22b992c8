// Grids linked to each other (ConnectTo across Navs): removing a node of one
// clears the links back to it held by the other's nodes, which a path search
// of the other Nav reads at the same time on a worker. The removal holds
// both Navs' locks for that (RemoveNodeLocked), so the two never overlap;
// run under the thread sanitizer, a removal that wrote under its own Nav's
// lock alone is reported as a race.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "../support/test_services.h"
#include "graph/nav.h"
#include "graph/nav_lock.h"
#include "pathfinding/search.h"

namespace {

const Vector kUp(0, 0, 1);

struct Navs {
    std::vector<Nav*> navs;
    ~Navs() {
        for (Nav* nav : navs) FreeNav(nav);
    }
    Nav* Make() {
        navs.push_back(ConstructNav(64, TestServices()));
        navs.back()->generated = true;
        return navs.back();
    }
};

// A row of `count` nodes along x, linked east and west.
void PlaceRow(Nav* nav, int count, float y) {
    Node* previous = nullptr;
    for (int i = 0; i < count; ++i) AddNode(nav, Vector(64.f * i, y, 0), kUp, EAST, previous), previous = nav->nodes[i];
}

// What ConnectTo does: `a` holds `b` in `direction`, `b` holds `a` opposite.
void Connect(Node* a, Node* b, int direction) {
    a->connections[direction] = b;
    b->connections[OppositeDirection(direction)] = a;
}

std::vector<int32_t> PathIds(const PathResult& job) {
    std::vector<int32_t> ids;
    for (const Node* node : job.path) ids.push_back(node->id);
    return ids;
}

}  // namespace

TEST(CrossGrid, RemovingNodesLinkedFromAnotherGridWhileItIsSearched) {
    constexpr int kRow = 40;
    Navs navs;
    Nav* a = navs.Make();
    Nav* b = navs.Make();
    PlaceRow(a, kRow, 0);
    PlaceRow(b, kRow, 64);
    // Every node of A holds the node of B beside it to the north.
    for (int i = 0; i < kRow; ++i) Connect(a->nodes[i], b->nodes[i], NORTH);
    std::vector<int32_t> expected;
    for (int i = 0; i < kRow; ++i) expected.push_back(i);

    // Searches of A on one thread, of B on another (the removal's Nav), both
    // locking as the pool's jobs do, while the script thread removes B's nodes.
    std::atomic<bool> done{false};
    std::atomic<int> searchesOfA{0};
    std::atomic<bool> pathsRight{true};
    std::thread searchA([&] {
        while (!done.load()) {
            PathResult job;
            ExecuteFindPath(a, PathQuery{a->nodes[0], a->nodes[kRow - 1]}, &job);
            if (!job.found || PathIds(job) != expected) pathsRight = false;
            ++searchesOfA;
        }
    });
    std::thread searchB([&] {
        while (!done.load()) {
            Node* start;
            Node* end;
            {
                NavLock lock(b);
                if (b->nodes.Count() < 2) continue;
                start = b->nodes[0];
                end = b->nodes[b->nodes.Count() - 1];
            }
            PathResult job;
            ExecuteFindPath(b, PathQuery{start, end}, &job);
        }
    });
    while (searchesOfA.load() < 3) std::this_thread::yield();
    std::vector<Node*> removed;
    for (int i = kRow - 1; i >= 0; i -= 2) {
        removed.push_back(b->nodes[static_cast<std::size_t>(i)]);
        RemoveNodeLocked(b, removed.back());
        std::this_thread::yield();
    }
    const int before = searchesOfA.load();
    while (searchesOfA.load() < before + 3) std::this_thread::yield();
    done = true;
    searchA.join();
    searchB.join();

    EXPECT_TRUE(pathsRight.load()) << "every search of A found the row";
    EXPECT_EQ(b->nodes.Count(), static_cast<std::size_t>(kRow / 2));
    // The links back to the removed nodes are gone from A, the others stay.
    for (int i = 0; i < kRow; ++i) {
        const Node* north = a->nodes[i]->connections[NORTH];
        if (i % 2 == 1) {
            EXPECT_EQ(north, nullptr) << i;
        } else {
            ASSERT_NE(north, nullptr) << i;
            EXPECT_EQ(north->Owner(), b);
        }
    }
}

// The set of locks of a removal: the Nav, the node's home and the homes of
// its linked neighbours, each taken once; one of them being the removed
// node's own Nav or null changes nothing.
TEST(CrossGrid, ARemovalLocksEveryGridItWritesInto) {
    Navs navs;
    Nav* a = navs.Make();
    Nav* b = navs.Make();
    Nav* c = navs.Make();
    PlaceRow(a, 3, 0);
    PlaceRow(b, 1, 64);
    PlaceRow(c, 1, -64);
    Node* middle = a->nodes[1];
    Connect(middle, b->nodes[0], NORTH);
    Connect(middle, c->nodes[0], SOUTH);
    std::vector<Nav*> locks;
    {
        NavLock lock(a);
        RemovalLocks(a, middle, &locks);
    }
    std::sort(locks.begin(), locks.end());
    locks.erase(std::unique(locks.begin(), locks.end()), locks.end());
    std::vector<Nav*> expected = {a, b, c};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(locks, expected);

    // While another thread holds one of them, the removal waits for it.
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        NavLock lock(c);
        held = true;
        while (!release.load()) std::this_thread::yield();
    });
    while (!held.load()) std::this_thread::yield();
    std::atomic<bool> removedIt{false};
    std::thread remover([&] {
        RemoveNodeLocked(a, middle);
        removedIt = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(removedIt.load()) << "waits for the lock of C";
    release = true;
    holder.join();
    remover.join();
    EXPECT_TRUE(removedIt.load());
    EXPECT_EQ(a->nodes.Count(), 2u);
    EXPECT_EQ(b->nodes[0]->connections[SOUTH], nullptr);
    EXPECT_EQ(c->nodes[0]->connections[NORTH], nullptr);
    EXPECT_EQ(a->nodes[0]->connections[EAST], nullptr);
}
