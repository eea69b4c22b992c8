// The read-only queries of a Nav (GetNode through the position index,
// ClosestNode and the range query of the k-d tree) asked by several threads
// at once, as the script thread and the route and path workers ask them
// under the Nav's shared lock: every answer must be the one a single thread
// gets from a twin Nav, while the first queries build the column grid and
// the walk layout side by side, and again after edits, when the queries walk
// the tree itself until one of them lays it out anew.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "../support/test_services.h"
#include "graph/kdtree.h"
#include "graph/nav.h"
#include "../support/depth_first_lattice.h"

namespace {

constexpr int32_t kGrid = 32;

// A side x side lattice placed depth first from the centre with AddNode, as
// generation places one (long one-sided chains in the tree), on two floors.
Nav* MakeLattice(int side) {
    Nav* nav = ConstructNav(kGrid, TestServices());
    for (float floor : {0.0f, 96.0f}) support::PlaceDepthFirst(nav, side, kGrid, floor);
    nav->generated = true;
    return nav;
}

// What one query finds, as node ids (-1 for none), comparable across twins.
struct Answer {
    int32_t getNode = -1;
    int32_t closest = -1;
    std::vector<int32_t> near;  // range hits at 1.5 grid steps, in order
    std::vector<int32_t> far;   // and at 4
    bool operator==(const Answer& other) const {
        return getNode == other.getNode && closest == other.closest && near == other.near && far == other.far;
    }
};

int32_t IdOf(const Node* node) { return node ? node->id : -1; }

std::vector<int32_t> RangeIds(Nav* nav, const Vector& q, double radius) {
    const double point[3] = {q.x, q.y, q.z};
    std::vector<int32_t> ids;
    KdResult* result = KdNearestRange(nav->kdTree, point, radius);
    if (!result) return {-2};  // out of memory: never equal to a real answer
    for (; !KdResultEnd(result); KdResultNext(result)) ids.push_back(IdOf(static_cast<Node*>(KdResultPayload(result))));
    KdFreeResult(result);
    return ids;
}

Answer Ask(Nav* nav, const Vector& q) {
    Answer answer;
    answer.getNode = IdOf(GetNode(nav, q));
    answer.closest = IdOf(ClosestNode(nav, q));
    answer.near = RangeIds(nav, q, 1.5 * kGrid);
    answer.far = RangeIds(nav, q, 4.0 * kGrid);
    return answer;
}

// Points on nodes, between two or four of them (ties), above the floors and
// off the lattice's side.
std::vector<Vector> Queries(int side, unsigned seed) {
    std::mt19937 random(seed);
    const int half = side / 2;
    std::uniform_int_distribution<int> cell(-half, side - half - 1);
    std::vector<Vector> queries;
    for (int i = 0; i < 300; ++i) {
        float x = static_cast<float>(cell(random) * kGrid), y = static_cast<float>(cell(random) * kGrid);
        float z = i % 3 == 0 ? 96.0f : 0.0f;
        switch (i % 5) {
            case 1: x += kGrid / 2.0f; break;
            case 2: x += kGrid / 2.0f; y += kGrid / 2.0f; break;
            case 3: z += 40.0f; x += 5.0f; break;
            case 4: x += static_cast<float>(side * kGrid); break;
            default: y += 3.0f; break;
        }
        queries.emplace_back(x, y, z);
    }
    return queries;
}

// Each of `threads` threads asks every query, in an order of its own.
void ExpectConcurrentAnswers(Nav* nav, const std::vector<Vector>& queries, const std::vector<Answer>& expected,
                             int threads) {
    std::vector<std::vector<Answer>> answers(static_cast<std::size_t>(threads),
                                             std::vector<Answer>(queries.size()));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            std::vector<std::size_t> order(queries.size());
            for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
            if (t > 0) std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<unsigned>(t)));
            for (std::size_t i : order) answers[static_cast<std::size_t>(t)][i] = Ask(nav, queries[i]);
        });
    for (std::thread& worker : workers) worker.join();
    for (int t = 0; t < threads; ++t)
        for (std::size_t i = 0; i < queries.size(); ++i)
            ASSERT_TRUE(answers[static_cast<std::size_t>(t)][i] == expected[i]) << "thread " << t << " query " << i;
}

}  // namespace

TEST(ConcurrentQueries, ThreadsQueryingOneNavGetTheSingleThreadedAnswers) {
    constexpr int kSide = 60;
    Nav* shared = MakeLattice(kSide);
    Nav* twin = MakeLattice(kSide);
    ASSERT_EQ(shared->nodes.Count(), twin->nodes.Count());
    const std::vector<Vector> queries = Queries(kSide, 5);
    std::mt19937 random(9);
    // Round 0 on fresh Navs: the first queries build the column grid and the
    // layout while the other threads query. The later rounds follow edits
    // on both twins alike (a removal renumbers and rebuilds the tree, an
    // added node drops the layout), so the queries walk the tree itself until
    // one of them lays it out again, with the others still walking.
    for (int round = 0; round < 4; ++round) {
        if (round > 0) {
            const std::size_t victim = random() % shared->nodes.Count();
            RemoveNode(shared, shared->nodes[victim]);
            RemoveNode(twin, twin->nodes[victim]);
            const Vector extra(static_cast<float>(round * kGrid) + 7.0f, 5.0f, 0.0f);
            AddNode(shared, extra, Vector(0, 0, 1), NORTH, nullptr);
            AddNode(twin, extra, Vector(0, 0, 1), NORTH, nullptr);
        }
        std::vector<Answer> expected;
        for (const Vector& q : queries) expected.push_back(Ask(twin, q));
        ExpectConcurrentAnswers(shared, queries, expected, 4);
    }
    FreeNav(shared);
    FreeNav(twin);
}
