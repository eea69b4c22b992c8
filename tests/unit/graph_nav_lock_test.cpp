// The grid's reader-writer lock and the searches that share it: who may run
// beside whom, what several searches of one grid at once deliver, and which
// scores stay on the grid for scripts to read.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "generation/regenerate.h"
#include "graph/nav.h"
#include "graph/nav_lock.h"
#include "graph/scores.h"
#include "pathfinding/search.h"
#include "../support/lattice.h"

namespace {

using namespace std::chrono_literals;

// Runs `work` on another thread and tells whether it ended within `wait`.
template <typename Work>
bool EndsWithin(std::future<void>* pending, Work work, std::chrono::milliseconds wait) {
    *pending = std::async(std::launch::async, work);
    return pending->wait_for(wait) == std::future_status::ready;
}

// Who gets in beside whom: readers share the lock with a running search; an
// edit waits for it; while an edit waits, a worker's new search waits behind
// it but the script thread's read does not.
TEST(NavLockPolicy, ReadsRunBesideSearchesAndEditsWaitForThem) {
    Lattice grid(4);
    Nav* nav = grid.nav;
    std::future<void> read, edit, search, scriptRead;
    {
        NavSearchLock running(nav);  // a search under way
        EXPECT_TRUE(EndsWithin(&read, [nav] { NavReadLock lock(nav); }, 5000ms)) << "a read waited for a search";
        EXPECT_TRUE(EndsWithin(&search, [nav] { NavSearchLock lock(nav); }, 5000ms)) << "searches ran one by one";
        EXPECT_FALSE(EndsWithin(&edit, [nav] { NavLock lock(nav); }, 100ms)) << "an edit ran beside a search";
        // The edit now waits: a new search waits behind it, a script read does not.
        EXPECT_FALSE(EndsWithin(&search, [nav] { NavSearchLock lock(nav); }, 100ms));
        EXPECT_TRUE(EndsWithin(&scriptRead, [nav] { NavReadLock lock(nav); }, 5000ms));
    }
    EXPECT_EQ(edit.wait_for(5000ms), std::future_status::ready);
    EXPECT_EQ(search.wait_for(5000ms), std::future_status::ready);
    {
        NavLock editing(nav);
        EXPECT_FALSE(EndsWithin(&read, [nav] { NavReadLock lock(nav); }, 100ms)) << "a read ran beside an edit";
        EXPECT_EQ(nav->lock.Waiters(), 1);
    }
    EXPECT_EQ(read.wait_for(5000ms), std::future_status::ready);
}

struct Found {
    bool found = false;
    std::vector<int> path;
    bool operator==(const Found&) const = default;
};

Found Search(Nav* nav, Node* a, Node* b) {
    PathResult job;
    ExecuteFindPath(nav, PathQuery{a, b}, &job);
    Found out{job.found, {}};
    for (const Node* node : job.path) out.path.push_back(node->id);
    return out;
}

// Searches of one grid on eight threads at once, with the script thread
// reading beside them: each delivers the path it delivers alone.
TEST(NavLockPolicy, SearchesOfOneGridAtOnceEachDeliverTheirOwnPath) {
    Lattice grid(40);
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> any(0, grid.Count() - 1);
    std::vector<std::pair<std::size_t, std::size_t>> pairs(64);
    for (auto& pair : pairs) pair = {any(random), any(random)};
    for (int heuristic : {HEURISTIC_MANHATTAN, HEURISTIC_EUCLIDEAN, HEURISTIC_CUSTOM}) {
        grid.nav->heuristic = heuristic;
        std::vector<Found> alone;
        for (const auto& [a, b] : pairs) alone.push_back(Search(grid.nav, grid[a], grid[b]));
        std::vector<Found> together(pairs.size());
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < 8; ++t) {
            workers.emplace_back([&] {
                for (std::size_t i; (i = next.fetch_add(1)) < pairs.size();)
                    together[i] = Search(grid.nav, grid[pairs[i].first], grid[pairs[i].second]);
            });
        }
        std::size_t reads = 0;
        while (next.load() < pairs.size()) {
            NavReadLock lock(grid.nav);
            float f = 0, g = 0;
            VisibleScores(grid[reads % grid.Count()], &f, &g);
            EXPECT_EQ(GetNode(grid.nav, grid[reads % grid.Count()]->pos), grid[reads % grid.Count()]);
            ++reads;
        }
        for (std::thread& worker : workers) worker.join();
        for (std::size_t i = 0; i < pairs.size(); ++i) EXPECT_EQ(together[i], alone[i]) << "pair " << i;
    }
}

// The scores left on the grid are those of the run asked for last, whatever
// order the runs end in; a run with nothing to search clears them.
TEST(NavScores, TheRunAskedForLastStaysOnTheGrid) {
    Lattice grid(6);
    Nav* nav = grid.nav;
    PathResult first, second;
    PathQuery firstQuery{grid.At(0, 0), grid.At(5, 5)};
    PathQuery secondQuery{grid.At(0, 0), grid.At(1, 0)};
    firstQuery.scoreOrder = NextScoreOrder(nav);
    secondQuery.scoreOrder = NextScoreOrder(nav);
    ExecuteFindPath(nav, secondQuery, &second);  // asked last, ends first
    ExecuteFindPath(nav, firstQuery, &first);    // ends last, set aside
    ASSERT_TRUE(first.found);
    ASSERT_TRUE(second.found);
    EXPECT_EQ(VisibleScoreG(grid.At(1, 0)), 32.0f);
    EXPECT_EQ(VisibleScoreG(grid.At(5, 5)), 0.0f) << "the earlier-asked search replaced the later one's scores";

    PathResult nothing;
    ExecuteFindPath(nav, PathQuery{grid.At(2, 2), grid.At(2, 2)}, &nothing);
    EXPECT_FALSE(nothing.found);
    EXPECT_EQ(VisibleScoreG(grid.At(1, 0)), 0.0f);
    EXPECT_EQ(VisibleScoreF(grid.At(0, 0)), 0.0f);
}

// A bulk removal renumbers the nodes it keeps: their scores move with them,
// and the removed ones keep what they showed.
TEST(NavScores, BulkRemovalKeepsEveryNodesScores) {
    Lattice grid(12);
    Nav* nav = grid.nav;
    PathResult job;
    ExecuteFindPath(nav, PathQuery{grid.At(0, 0), grid.At(11, 11)}, &job);
    ASSERT_TRUE(job.found);
    std::vector<Node*> nodes(grid.nav->nodes.begin(), grid.nav->nodes.end());
    std::vector<std::pair<float, float>> before;
    for (const Node* node : nodes) before.emplace_back(VisibleScoreF(node), VisibleScoreG(node));
    std::size_t reached = 0;
    for (const auto& [f, g] : before) reached += g > 0.0f;
    ASSERT_GT(reached, 20u);
    RemoveNodesInBox(nav, RegionBox(Vector(100, 100, -10), Vector(200, 200, 10)));
    ASSERT_LT(nav->nodes.Count(), nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        EXPECT_EQ(VisibleScoreF(nodes[i]), before[i].first) << "node " << i;
        EXPECT_EQ(VisibleScoreG(nodes[i]), before[i].second) << "node " << i;
    }
    // And one by one, at either end of the array.
    RemoveNode(nav, nav->nodes[0]);
    RemoveNode(nav, nav->nodes[nav->nodes.Count() - 1]);
    for (std::size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(VisibleScoreG(nodes[i]), before[i].second) << i;
}

}  // namespace
