// The path search against a literal reading of its rules: an unsorted open
// list scanned on every pick, closing by search and shift, every node reset
// before the search. Both run on the same randomised grids (four and eight
// directions, disabled nodes, every heuristic, ties, extra and one-way links,
// links out of the grid, links beside the slots at their own costs, NaN
// positions, hull tests) and must agree on the
// found flag, the path and the scores left on every node.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "../support/test_services.h"
#include "collision.h"
#include "graph/nav.h"
#include "graph/node_links.h"
#include "pathfinding/open_set.h"
#include "pathfinding/search.h"
#include "pathfinding/search_state.h"
#include "../support/engine_world.h"

namespace {

// ------------------------------------------------------------------ the oracle

struct LiteralNode {
    Vector pos;
    int links[8];  // -1: none, or a link the search does not follow
    std::vector<std::pair<int, float>> extra;  // links beside the slots: target, cost
    bool disabled = false;
    bool open = false;
    bool closed = false;
    int cameFrom = -1;
    float f = 0, g = 0;
};

struct LiteralResult {
    bool found = false;
    std::vector<int> path;
    std::vector<LiteralNode> nodes;
};

float LiteralDistance(const Vector& a, const Vector& b) {
    const float dy = a.y - b.y, dx = a.x - b.x, dz = a.z - b.z;
    const double squares = static_cast<double>(dy) * dy + static_cast<double>(dx) * dx + static_cast<double>(dz) * dz;
    return std::sqrt(static_cast<float>(squares));
}

float LiteralEstimate(int heuristic, const Vector& a, const Vector& e) {
    if (heuristic == 0) {
        const float y = std::fabs(e.y - a.y), x = std::fabs(e.x - a.x), z = std::fabs(e.z - a.z);
        return static_cast<float>(static_cast<double>(y) + x + z);
    }
    if (heuristic == 1) return LiteralDistance(a, e);
    return 0.0f;
}

template <typename HullTest>
LiteralResult LiteralSearch(std::vector<LiteralNode> nodes, int start, int end, int heuristic, int directions,
                            HullTest hullPasses) {
    LiteralResult result;
    for (LiteralNode& n : nodes) {
        n.f = n.g = 0;
        n.open = n.closed = false;
        n.cameFrom = -1;
    }
    std::vector<int> open;
    auto addToOpen = [&](int i) {
        nodes[i].open = true;
        open.push_back(i);
    };
    if (start >= 0 && end >= 0 && start != end) {
        addToOpen(start);
        nodes[start].cameFrom = -1;
        nodes[start].f = LiteralEstimate(heuristic, nodes[start].pos, nodes[end].pos);
        nodes[start].g = 0;
        for (;;) {
            int current = -1;
            for (int i : open)
                if (current < 0 || nodes[i].f < nodes[current].f) current = i;
            if (current < 0) break;
            if (current == end) {
                result.found = true;
                break;
            }
            nodes[current].closed = true;
            for (std::size_t k = 0; k < open.size(); ++k) {
                if (open[k] == current) {
                    open.erase(open.begin() + static_cast<long>(k));
                    break;
                }
            }
            for (int d = 0; d < directions; ++d) {
                const int n = nodes[current].links[d];
                if (n < 0 || nodes[n].closed || nodes[n].disabled) continue;
                const float g = LiteralDistance(nodes[n].pos, nodes[current].pos) + nodes[current].g;
                if (nodes[n].open && nodes[n].g <= g) continue;
                if (!hullPasses(current, n)) continue;
                addToOpen(n);
                nodes[n].cameFrom = current;
                nodes[n].g = g;
                nodes[n].f = LiteralEstimate(heuristic, nodes[n].pos, nodes[end].pos) + g;
            }
            // Then the links beside the slots, in their order, at their cost,
            // never box-traced.
            for (const auto& [n, cost] : nodes[current].extra) {
                if (nodes[n].closed || nodes[n].disabled) continue;
                const float g = cost + nodes[current].g;
                if (nodes[n].open && nodes[n].g <= g) continue;
                addToOpen(n);
                nodes[n].cameFrom = current;
                nodes[n].g = g;
                nodes[n].f = LiteralEstimate(heuristic, nodes[n].pos, nodes[end].pos) + g;
            }
        }
    }
    if (result.found)
        for (int i = end; i >= 0; i = nodes[i].cameFrom) result.path.insert(result.path.begin(), i);
    result.nodes = std::move(nodes);
    return result;
}

// ------------------------------------------------------------------ random grids

struct GridCase {
    int width, height;
    bool diagonal;
    int heuristic;
    double linkChance;     // each lattice link kept with this chance
    double disabledChance;
    int extraLinks;        // random links anywhere (one-way, self, far)
    bool flatGround;       // equal heights: many equal scores
    int nanNodes;          // nodes moved to a NaN position
    int outsideLinks;      // links to a node of another Nav or a removed node
    int besideLinks = 0;   // links beside the slots, random targets and costs
};

bool SameFloat(float a, float b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, 4) == 0; }

class SearchAgainstLiteral : public ::testing::Test {
protected:
    void TearDown() override {
        FreeNav(nav_);  // its removed nodes too
        FreeNav(other_);
    }

    // Builds the Nav and its literal copy.
    void Build(const GridCase& c, std::mt19937& random) {
        nav_ = ConstructNav(32, TestServices());
        other_ = ConstructNav(32, TestServices());
        std::uniform_real_distribution<double> chance(0, 1);
        std::uniform_int_distribution<int> height(0, 3);
        const int count = c.width * c.height;
        for (int i = 0; i < count; ++i) {
            const float z = c.flatGround ? 0.0f : static_cast<float>(height(random) * 8);
            Node* node = ConstructNode(Vector(static_cast<float>(i % c.width) * 32, static_cast<float>(i / c.width) * 32, z),
                                       Vector(0, 0, 1), nullptr);
            AppendNode(nav_, node);
            node->disabled = chance(random) < c.disabledChance;
        }
        for (int i = 0; i < count; ++i) {
            const int x = i % c.width, y = i / c.width;
            for (int d = 0; d < 8; ++d) {
                const int nx = x + kDirectionStepX[d], ny = y + kDirectionStepY[d];
                if (nx < 0 || ny < 0 || nx >= c.width || ny >= c.height) continue;
                const int j = ny * c.width + nx;
                if (j < i || chance(random) >= c.linkChance) continue;
                nav_->nodes[i]->connections[d] = nav_->nodes[j];
                nav_->nodes[j]->connections[OppositeDirection(d)] = nav_->nodes[i];
            }
        }
        std::uniform_int_distribution<int> anyNode(0, count - 1), anyDirection(0, 7);
        for (int k = 0; k < c.extraLinks; ++k)
            nav_->nodes[anyNode(random)]->connections[anyDirection(random)] = nav_->nodes[anyNode(random)];
        // Links the search must not follow: into another Nav, and to a node
        // removed from this one (it keeps its own links).
        Node* foreign = ConstructNode(Vector(0, 0, 0), Vector(0, 0, 1), nullptr);
        AppendNode(other_, foreign);
        Node* removed = ConstructNode(Vector(0, 0, 0), Vector(0, 0, 1), nullptr);
        AppendNode(nav_, removed);
        RemoveNode(nav_, removed);
        for (int k = 0; k < c.outsideLinks; ++k) {
            Node* from = nav_->nodes[anyNode(random)];
            from->connections[anyDirection(random)] = k % 2 ? foreign : removed;
            removed->connections[anyDirection(random)] = from;
        }
        // Links beside the slots: costs of every kind the search meets (0,
        // the distance, below and above it), and now and then a stale one to
        // the removed node, which the search must pass by.
        std::uniform_int_distribution<int> costKind(0, 3);
        std::uniform_real_distribution<float> costScale(0.0f, 4.0f);
        for (int k = 0; k < c.besideLinks; ++k) {
            Node* from = nav_->nodes[anyNode(random)];
            Node* to = nav_->nodes[anyNode(random)];
            if (from == to) continue;
            const float distance = NodeDistance(from, to);
            const int kind = costKind(random);
            const float cost = kind == 0 ? 0.0f : kind == 1 ? distance : distance * costScale(random);
            AddNodeLink(from, to, cost);
            if (k % 7 == 3) AddNodeLink(from, removed, 1.0f);
        }
        for (int k = 0; k < c.nanNodes; ++k) nav_->nodes[anyNode(random)]->pos.z = std::nanf("");
        nav_->numDirections = c.diagonal ? 8 : 4;
        nav_->heuristic = c.heuristic;

        literal_.assign(count, LiteralNode{});
        for (int i = 0; i < count; ++i) {
            const Node* node = nav_->nodes[i];
            literal_[i].pos = node->pos;
            literal_[i].disabled = node->disabled;
            for (int d = 0; d < 8; ++d) {
                const Node* to = node->connections[d];
                literal_[i].links[d] = to && to->Owner() == nav_ ? to->id : -1;
            }
            if (const NodeLinks* links = LinksOf(node))
                for (const NodeLink& link : links->items)
                    if (link.target->Owner() == nav_) literal_[i].extra.emplace_back(link.target->id, link.cost);
        }
    }

    void ExpectSame(const LiteralResult& expected, const PathResult& job, const char* what) {
        ASSERT_EQ(job.found, expected.found) << what;
        ASSERT_EQ(job.status, expected.found ? Status::kOk : Status::kNoPath) << what;
        std::vector<int> path;
        for (const Node* node : job.path) path.push_back(node->id);
        ASSERT_EQ(path, expected.path) << what;
        for (std::size_t i = 0; i < expected.nodes.size(); ++i) {
            const Node* node = nav_->nodes[i];
            ASSERT_TRUE(SameFloat(VisibleScoreF(node), expected.nodes[i].f))
                << what << ": scoreF of node " << i << " " << VisibleScoreF(node) << " vs " << expected.nodes[i].f;
            ASSERT_TRUE(SameFloat(VisibleScoreG(node), expected.nodes[i].g)) << what << ": scoreG of node " << i;
        }
    }

    // Searches between random nodes of random grids of each case, against
    // the oracle; every sixth search from a node to itself.
    template <std::size_t N>
    void SearchRandomGrids(const GridCase (&cases)[N], std::mt19937::result_type seed) {
        std::mt19937 random(seed);
        int index = 0;
        for (const GridCase& c : cases) {
            for (int trial = 0; trial < 12; ++trial) {
                Build(c, random);
                const int count = c.width * c.height;
                std::uniform_int_distribution<int> anyNode(0, count - 1);
                for (int search = 0; search < 6; ++search) {
                    const int start = anyNode(random);
                    const int end = search == 0 ? start : anyNode(random);
                    PathResult job;
                    ExecuteFindPath(nav_, PathQuery{nav_->nodes[start], nav_->nodes[end]}, &job);
                    const LiteralResult expected = LiteralSearch(literal_, start, end, c.heuristic,
                                                                 c.diagonal ? 8 : 4, [](int, int) { return true; });
                    const std::string what = "case " + std::to_string(index) + " trial " + std::to_string(trial) +
                                             " search " + std::to_string(search);
                    ExpectSame(expected, job, what.c_str());
                }
                TearDown();
                nav_ = other_ = nullptr;
            }
            ++index;
        }
    }

    Nav* nav_ = nullptr;
    Nav* other_ = nullptr;
    std::vector<LiteralNode> literal_;
};

TEST_F(SearchAgainstLiteral, SameFoundPathAndScoresOnRandomGrids) {
    const GridCase cases[] = {
        // w   h  diag  heur link  disabled extra flat  nan outside
        {12, 9, false, 0, 0.9, 0.10, 0, false, 0, 0},  {12, 9, true, 0, 0.9, 0.10, 0, false, 0, 0},
        {12, 9, true, 1, 0.9, 0.10, 0, false, 0, 0},   {12, 9, true, 2, 0.9, 0.10, 0, false, 0, 0},
        {10, 10, true, 7, 0.8, 0.15, 0, true, 0, 0},   {10, 10, false, -3, 0.8, 0.0, 0, true, 0, 0},
        {10, 10, true, 0, 1.0, 0.0, 0, true, 0, 0},    {10, 10, true, 1, 1.0, 0.0, 0, true, 0, 0},
        {9, 9, true, 0, 0.7, 0.1, 40, false, 0, 0},    {9, 9, true, 1, 0.7, 0.1, 40, true, 0, 0},
        {9, 9, false, 2, 0.9, 0.1, 25, false, 0, 0},   {8, 8, true, 0, 0.9, 0.0, 10, false, 0, 12},
        {8, 8, true, 1, 0.9, 0.0, 10, false, 3, 0},    {8, 8, true, 0, 0.9, 0.0, 10, true, 6, 4},
        {8, 8, false, 2, 0.9, 0.05, 10, false, 4, 0},  {30, 30, true, 1, 0.95, 0.05, 30, false, 0, 0},
    };
    SearchRandomGrids(cases, 20261222);
}

// Links beside the slots: far and near, cheap and dear, on grids with gaps,
// disabled nodes and one-way slots, under every heuristic.
TEST_F(SearchAgainstLiteral, SameResultsWithLinksBesideTheSlots) {
    const GridCase cases[] = {
        // w   h  diag  heur link  disabled extra flat  nan outside beside
        {12, 9, false, 0, 0.6, 0.10, 0, false, 0, 0, 20}, {12, 9, true, 1, 0.6, 0.10, 0, false, 0, 0, 20},
        {12, 9, true, 2, 0.5, 0.10, 0, false, 0, 0, 40},  {10, 10, true, 0, 0.8, 0.0, 0, true, 0, 0, 30},
        {10, 10, true, 1, 0.3, 0.0, 10, true, 0, 0, 60},  {9, 9, false, 2, 0.0, 0.05, 0, false, 0, 0, 120},
        {8, 8, true, 0, 0.9, 0.0, 10, false, 2, 6, 15},   {30, 30, true, 1, 0.9, 0.05, 30, false, 0, 0, 200},
    };
    SearchRandomGrids(cases, 20261225);
}

// Every edge is swept with a box through a world of random pillars; a line
// when mins equal maxs.
TEST_F(SearchAgainstLiteral, SameResultsWithHullTests) {
    EngineWorld engine(0);
    ASSERT_TRUE(engine.Ready()) << engine.Error();
    std::mt19937 random(7);
    std::uniform_real_distribution<float> place(-16, 16 * 32);
    for (int i = 0; i < 30; ++i) {
        const float x = place(random), y = place(random);
        engine.world.AddBox({x, y, -64}, {x + 12, y + 12, place(random) > 200 ? 64.0f : 10.0f});
    }
    const Vector boxes[][2] = {{Vector(-8, -8, 0), Vector(8, 8, 32)}, {Vector(0, 0, 4), Vector(0, 0, 4)},
                               {Vector(-20, -20, 0), Vector(20, 20, 8)}};
    for (const auto& box : boxes) {
        // Links beside the slots too: followed without a sweep.
        Build({16, 16, true, 1, 0.95, 0.0, 0, false, 0, 0, 40}, random);
        nav_->traceContext = TestServices().traceContext;
        for (int search = 0; search < 8; ++search) {
            std::uniform_int_distribution<int> anyNode(0, 255);
            const int start = anyNode(random), end = anyNode(random);
            PathQuery query{nav_->nodes[start], nav_->nodes[end]};
            query.hull = true;
            query.hullMins = box[0];
            query.hullMaxs = box[1];
            PathResult job;
            ExecuteFindPath(nav_, query, &job);
            const LiteralResult expected =
                LiteralSearch(literal_, start, end, 1, 8, [&](int a, int b) {
                    TraceRayDesc ray;
                    InitBoxRay(ray, literal_[a].pos, literal_[b].pos, box[0], box[1]);
                    TraceResult trace{};
                    CastTrace(*TestServices().traceContext, ray, static_cast<uint32_t>(nav_->mask), &trace);
                    return trace.fraction >= 1.0f && !trace.allSolid && !trace.startSolid;
                });
            ExpectSame(expected, job, "hull");
        }
        TearDown();
        nav_ = other_ = nullptr;
    }
}

// ------------------------------------------------------------------ rules the oracle does not show

struct Line {
    Nav* nav = ConstructNav(32, TestServices());
    Line(int count) {
        for (int i = 0; i < count; ++i) {
            Node* node = ConstructNode(Vector(static_cast<float>(i) * 32, 0, 0), Vector(0, 0, 1), nullptr);
            AppendNode(nav, node);
            if (i > 0) {
                nav->nodes[i - 1]->connections[EAST] = node;
                node->connections[WEST] = nav->nodes[i - 1];
            }
        }
    }
    ~Line() { FreeNav(nav); }
    Node* operator[](int i) const { return nav->nodes[i]; }
};

TEST(PathSearch, StartOrEndOutsideTheNavGivesNoPath) {
    Line line(3), other(2);
    Node* removed = line[2];
    RemoveNode(line.nav, removed);
    struct Case {
        Node* start;
        Node* end;
    };
    const Case cases[] = {{line[0], other[1]}, {other[0], line[1]}, {line[0], removed}, {removed, line[0]},
                          {nullptr, line[1]},  {line[0], nullptr},  {line[1], line[1]}};
    for (const Case& c : cases) {
        PathResult job;
        ExecuteFindPath(line.nav, PathQuery{c.start, c.end}, &job);
        EXPECT_FALSE(job.found);
        EXPECT_EQ(job.status, Status::kNoPath);
        EXPECT_EQ(job.path.Count(), 0u);
    }
    // Nothing of the other Nav was touched: its nodes show no scores.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(VisibleScoreG(other[i]), 0.0f);
}

// A result filled again holds the new search's answer alone: a path found
// before does not linger after a search that finds none, nor lengthen the
// next one.
TEST(PathSearch, AResultFilledAgainHoldsOnlyTheNewAnswer) {
    Line line(4);
    PathResult result;
    ExecuteFindPath(line.nav, PathQuery{line[0], line[3]}, &result);
    ASSERT_EQ(result.status, Status::kOk);
    ASSERT_EQ(result.path.Count(), 4u);
    ExecuteFindPath(line.nav, PathQuery{line[1], line[1]}, &result);
    EXPECT_EQ(result.status, Status::kNoPath);
    EXPECT_FALSE(result.found);
    EXPECT_EQ(result.path.Count(), 0u);
    ExecuteFindPath(line.nav, PathQuery{line[3], line[2]}, &result);
    EXPECT_EQ(result.status, Status::kOk);
    EXPECT_TRUE(result.found);
    ASSERT_EQ(result.path.Count(), 2u);
    EXPECT_EQ(result.path[0], line[3]);
    EXPECT_EQ(result.path[1], line[2]);
}

TEST(PathSearch, ScoresOfAnEarlierSearchReadAsResetOnceAnotherRuns) {
    Line line(4);
    PathResult first;
    ExecuteFindPath(line.nav, PathQuery{line[0], line[3]}, &first);
    ASSERT_TRUE(first.found);
    EXPECT_EQ(VisibleScoreG(line[2]), 64.0f);
    PathResult second;
    ExecuteFindPath(line.nav, PathQuery{line[0], line[1]}, &second);
    EXPECT_EQ(VisibleScoreG(line[1]), 32.0f);
    EXPECT_EQ(VisibleScoreG(line[2]), 0.0f) << "not reached by the second search";
    EXPECT_EQ(VisibleScoreF(line[3]), 0.0f);
    // A node dropped from the Nav keeps what it showed when it left.
    Node* kept = line[1];
    RemoveNode(line.nav, kept);
    PathResult third;
    ExecuteFindPath(line.nav, PathQuery{line[0], line[1]}, &third);
    EXPECT_EQ(VisibleScoreG(kept), 32.0f);
}

// A search state reused many times over keeps telling its cells from those
// of the searches before, also when its stamp wraps round to where a cell
// written long ago stands.
TEST(PathSearch, ReusedStateStartsCleanAcrossTheStampWrap) {
    SearchState state;
    state.Begin(3);
    state.Touch(1).scoreG = 7.0f;  // stamped 1
    state.SetStampForTests(SearchState::kLastStamp - 1);
    state.Begin(3);  // the last stamp
    state.Touch(2).scoreG = 9.0f;
    state.Begin(3);  // wraps: would be 0, and the next stamp is 1 again
    float f = 0, g = 0;
    for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(state.Read(i, &f, &g)) << i;
    state.Touch(0).scoreG = 3.0f;
    ASSERT_TRUE(state.Read(0, &f, &g));
    EXPECT_EQ(g, 3.0f);
    EXPECT_FALSE(state.Read(1, &f, &g)) << "the cell stamped 1 before the wrap";
}

TEST(PathSearch, AbortBeforeTheFirstPickDeliversNoPath) {
    Line line(5);
    const std::atomic<bool> abort{true};
    PathQuery query{line[0], line[4]};
    query.abort = &abort;
    PathResult job;
    ExecuteFindPath(line.nav, query, &job);
    EXPECT_FALSE(job.found);
    EXPECT_EQ(job.status, Status::kAborted);
    EXPECT_EQ(job.path.Count(), 0u);
}

// A node entered twice with a better route keeps the place of its first
// entry among equal scores; once closed, its second entry is picked again
// and expands it once more.
TEST(OpenSet, PicksAsTheScanOfThePlainListDoes) {
    Line line(4);
    SearchState state;
    state.Begin(4);
    state.nodes = line.nav->nodes.begin();
    OpenSetClear(state, true);
    auto add = [&](int i, float f) {
        state.Touch(i);
        state.ColdOf(i).scoreF = f;
        OpenSetAdd(state, line[i]);
    };
    add(0, 5);
    add(1, 3);
    add(2, 3);
    add(0, 3);  // better route: node 0 now ties with 1 and 2, and stands first
    std::vector<int> order;
    for (OpenPick pick = OpenSetPeek(state); pick.node; pick = OpenSetPeek(state)) {
        order.push_back(pick.node->id);
        OpenSetTake(state, pick);
    }
    // 0 (first entry), 1, 2, then 0's second entry.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 0}));
}

// The quick list keeps no entries, only the number of each node's first
// one: a node filed again with a better route still stands where its first
// entry put it among equal scores, a worse-placed node moves ahead of it only
// with a strictly lower score, and a closed node is not picked again.
TEST(OpenSet, QuickModeKeepsTheFirstEntrysPlaceWithoutTheLaterEntries) {
    Line line(5);
    SearchState state;
    state.Begin(5);
    state.nodes = line.nav->nodes.begin();
    OpenSetClear(state, false);
    auto add = [&](int i, float f) {
        state.Touch(i);
        state.ColdOf(i).scoreF = f;
        return OpenSetAdd(state, line[i]);
    };
    EXPECT_TRUE(add(0, 5));
    EXPECT_TRUE(add(1, 3));
    EXPECT_TRUE(add(2, 3));
    EXPECT_TRUE(add(0, 3));  // ties with 1 and 2 and stands first
    EXPECT_TRUE(add(3, 4));
    EXPECT_TRUE(add(3, 2.5f));  // strictly lower: ahead of all
    EXPECT_TRUE(add(4, 3));  // ties, filed last
    std::vector<int> order;
    for (OpenPick pick = OpenSetPeek(state); pick.node; pick = OpenSetPeek(state)) {
        order.push_back(pick.node->id);
        OpenSetTake(state, pick);
    }
    EXPECT_EQ(order, (std::vector<int>{3, 0, 1, 2, 4}));
    EXPECT_EQ(state.openEntryCount, 7u);
    EXPECT_EQ(state.openEntries.size(), 0u);
    // A NaN score is refused: the search starts again with the exact list.
    state.Touch(1);
    state.ColdOf(1).scoreF = std::nanf("");
    EXPECT_FALSE(OpenSetAdd(state, line[1]));
}

TEST(OpenSet, NaNScoreFirstInTheListIsPickedAndNeverOtherwise) {
    Line line(3);
    SearchState state;
    state.Begin(3);
    state.nodes = line.nav->nodes.begin();
    OpenSetClear(state, true);
    state.Touch(0);
    state.ColdOf(0).scoreF = 4;
    OpenSetAdd(state, line[0]);
    state.Touch(1);
    state.ColdOf(1).scoreF = std::nanf("");
    OpenSetAdd(state, line[1]);
    state.Touch(2);
    state.ColdOf(2).scoreF = 9;
    OpenSetAdd(state, line[2]);
    std::vector<int> order;
    for (OpenPick pick = OpenSetPeek(state); pick.node; pick = OpenSetPeek(state)) {
        order.push_back(pick.node->id);
        OpenSetTake(state, pick);
    }
    // The scan keeps 4 over NaN and 9; then NaN is first and is taken.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

}  // namespace
