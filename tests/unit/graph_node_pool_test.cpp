// Node records made in blocks: what a grid's records rely on (distinct,
// aligned, default fields, reuse of given-back records, adoption of another
// pool's blocks, all freed with the Nav).
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "../support/test_services.h"
#include "graph/nav.h"
#include "graph/node_pool.h"
#include "../support/heap_hooks.h"

namespace {

bool IsDefault(const Node* node) {
    return node->id == -1 && !node->Owner() && !node->home && !node->pooled && !node->inNav && !node->disabled &&
           node->connections[0] == nullptr && node->connections[7] == nullptr;
}

TEST(NodePool, RecordsAreDistinctAlignedAndFreshAcrossBlocks) {
    NodePool pool;
    std::set<Node*> seen;
    // Enough records for several blocks of growing size.
    for (int i = 0; i < 20000; ++i) {
        Node* node = pool.Make();
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(node) % alignof(Node), 0u);
        ASSERT_TRUE(IsDefault(node));
        ASSERT_TRUE(seen.insert(node).second) << "record " << i << " handed out twice";
        node->id = i;  // written through, as a grid writes its records
    }
    EXPECT_GE(pool.Capacity(), seen.size());
    pool.Release();
    EXPECT_EQ(pool.Capacity(), 0u);
}

TEST(NodePool, GivenBackRecordsAreMadeAgainAsNew) {
    NodePool pool;
    Node* a = pool.Make();
    Node* b = pool.Make();
    a->id = 7;
    a->disabled = true;
    b->id = 8;
    pool.Give(a);
    Node* again = pool.Make();
    EXPECT_EQ(again, a);
    EXPECT_TRUE(IsDefault(again));
    EXPECT_EQ(b->id, 8);  // its neighbour untouched
    EXPECT_NE(pool.Make(), b);
}

TEST(NodePool, AdoptionKeepsTheRecordsAndEmptiesTheOther) {
    for (const int made : {0, 3, 200}) {
        NodePool grid;
        std::vector<Node*> old;
        for (int i = 0; i < made; ++i) old.push_back(grid.Make());
        NodePool parsed;
        std::vector<Node*> loaded;
        for (int i = 0; i < 100; ++i) {
            loaded.push_back(parsed.Make());
            loaded.back()->id = i;
        }
        parsed.Give(loaded[5]);
        const std::size_t capacity = grid.Capacity() + parsed.Capacity();
        grid.Adopt(parsed);
        EXPECT_EQ(parsed.Capacity(), 0u) << made;
        EXPECT_EQ(grid.Capacity(), capacity) << made;
        for (int i = 0; i < 100; ++i) {
            if (i == 5) continue;
            EXPECT_EQ(loaded[static_cast<std::size_t>(i)]->id, i) << made;
        }
        // What either pool had left over is handed out, never a live record.
        std::set<Node*> live(old.begin(), old.end());
        live.insert(loaded.begin(), loaded.end());
        live.erase(loaded[5]);
        for (int i = 0; i < 1000; ++i) EXPECT_EQ(live.count(grid.Make()), 0u) << made;
        Node* reused = parsed.Make();  // the emptied pool works on its own again
        EXPECT_TRUE(IsDefault(reused));
    }
}

// A Nav's records come from its pool: its grid takes one heap allocation per
// block, not one per node, and FreeNav gives them back (the sanitizer build
// checks that nothing leaks).
TEST(NodePool, NavRecordsComeInBlocks) {
    Nav* nav = ConstructNav(32, TestServices());
    const long before = HeapAllocationCount();
    Node* parent = nullptr;
    for (int i = 0; i < 5000; ++i) {
        Node* node = AddNode(nav, Vector(static_cast<float>(i) * 32, 0, 0), Vector(0, 0, 1), EAST, parent);
        ASSERT_NE(node, nullptr);
        EXPECT_TRUE(node->pooled);
        EXPECT_EQ(node->home, nav);
        parent = node;
    }
    EXPECT_LT(HeapAllocationCount() - before, 100);
    // A record made on its own heap and taken in is freed with the Nav too.
    AppendNode(nav, ConstructNode(Vector(0, 64, 0), Vector(0, 0, 1), nullptr));
    RemoveNode(nav, nav->nodes[10]);
    FreeDroppedNodes(nav);  // the dropped pooled record goes back to the pool
    EXPECT_EQ(nav->nodes.Count(), 5000u);
    FreeNav(nav);
}

}  // namespace
