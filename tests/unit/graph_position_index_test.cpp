// GetNode through the position index against the literal scan that defines
// it, on random edit sequences that append, move, remove (renumbering),
// clear and change the grid size between lookups, with positions on and just
// off the tolerance boundary, duplicates, NaN, infinities and huge values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "../support/test_services.h"
#include "graph/nav.h"
#include "graph/position_index.h"

namespace {

// The definition: scan from id 0, first node within t on all three axes,
// t = gridSize * 0.45 rounded to single precision, differences in single precision.
Node* LiteralGetNode(const Nav* nav, const Vector& q) {
    const float t = static_cast<float>(static_cast<double>(nav->gridSize) * 0.45);
    for (std::size_t i = 0; i < nav->nodes.Count(); ++i) {
        Node* node = nav->nodes[i];
        const float dx = std::fabs(node->pos.x - q.x);
        const float dy = std::fabs(node->pos.y - q.y);
        const float dz = std::fabs(node->pos.z - q.z);
        if (dx < t && dy < t && dz < t) return node;
    }
    return nullptr;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Every node a test makes, removed or not. The Nav frees those it took in
// through AppendNode (it is their home); the fixture frees the rest.
struct Fixture {
    Nav* nav;
    std::vector<Node*> made;
    explicit Fixture(int32_t gridSize) : nav(ConstructNav(gridSize, TestServices())) {}
    ~Fixture() {
        std::vector<Node*> homeless;
        for (Node* node : made)
            if (!node->home) homeless.push_back(node);
        ClearNodes(nav);
        FreeNav(nav);
        for (Node* node : homeless) delete node;
    }
    Node* Add(const Vector& p) {
        const std::size_t before = nav->nodes.Count();
        Node* node = AddNode(nav, p, Vector(0, 0, 1), NORTH, nullptr);
        if (nav->nodes.Count() != before) made.push_back(node);
        return node;
    }
    Node* Append(const Vector& p) {
        Node* node = ConstructNode(p, Vector(0, 0, 1), nullptr);
        made.push_back(node);
        AppendNode(nav, node);
        return node;
    }
};

struct Generator {
    std::mt19937 random;
    explicit Generator(unsigned seed) : random(seed) {}
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); }
    bool Chance(int percent) { return Int(1, 100) <= percent; }

    // A coordinate near `base`: on the tolerance boundary, one float step
    // inside or outside it, on a cell edge, or anywhere close.
    float Near(float base, float t) {
        switch (Int(0, 9)) {
            case 0: return base;
            case 1: return base + t;
            case 2: return base - t;
            case 3: return std::nextafter(base + t, -kInf);
            case 4: return std::nextafter(base - t, kInf);
            case 5: return base + 2 * t;
            case 6: return base + std::uniform_real_distribution<float>(-3 * t, 3 * t)(random);
            case 7: return std::nextafter(base, kInf);
            case 8: return base + t / 2;
            default: return base - 2 * t;
        }
    }
    float Odd() {
        const float values[] = {kNaN, kInf, -kInf, 3e38f, -3e38f, 1e30f, 16777216.0f, -0.0f};
        return values[Int(0, 7)];
    }
    Vector Position(const Nav* nav, int32_t lattice) {
        const float t = NodePositionIndex::ToleranceFor(nav->gridSize);
        const float step = static_cast<float>(lattice);
        Vector base(step * static_cast<float>(Int(-6, 6)), step * static_cast<float>(Int(-6, 6)),
                    step * static_cast<float>(Int(-1, 1)));
        if (nav->nodes.Count() > 0 && Chance(70)) base = nav->nodes[random() % nav->nodes.Count()]->pos;
        const float reach = t > 0 && std::isfinite(t) ? t : 1.0f;
        Vector p(Near(base.x, reach), Near(base.y, reach), Near(base.z, reach));
        if (Chance(4)) p.x = Odd();
        if (Chance(2)) p.z = Odd();
        return p;
    }
};

void ExpectSameAnswers(Generator& g, Fixture& f, int32_t lattice, int lookups, const char* after) {
    ASSERT_TRUE(f.nav->positionIndex->Validate()) << "index out of sync after " << after;
    for (int k = 0; k < lookups; ++k) {
        const Vector q = g.Position(f.nav, lattice);
        ASSERT_EQ(GetNode(f.nav, q), LiteralGetNode(f.nav, q))
            << "after " << after << " at (" << q.x << ", " << q.y << ", " << q.z << ") grid " << f.nav->gridSize;
    }
}

}  // namespace

TEST(GetNodeIndex, AgreesWithTheScanThroughRandomEdits) {
    const int32_t gridSizes[] = {64, 1, 37, 3, 0, -5, 100000, 2147483647, 16};
    Generator g(4242);
    for (int round = 0; round < 60; ++round) {
        int32_t gridSize = gridSizes[round % std::size(gridSizes)];
        Fixture f(gridSize);
        // The lattice the positions come from; kept when the grid size changes,
        // as existing nodes keep their places.
        const int32_t lattice = gridSize > 0 && gridSize < 1000000 ? gridSize : 50;
        for (int step = 0; step < 400; ++step) {
            const int op = g.Int(1, 100);
            const char* what;
            if (op <= 40) {
                what = "AddNode";
                f.Add(g.Position(f.nav, lattice));
            } else if (op <= 55) {
                what = "AppendNode";  // as generation does: no reuse test, duplicates allowed
                f.Append(g.Position(f.nav, lattice));
            } else if (op <= 75 && !f.made.empty()) {
                what = "SetPos";  // of a current node, or of one already removed
                SetNodePosition(f.made[g.random() % f.made.size()], g.Position(f.nav, lattice));
            } else if (op <= 88 && !f.made.empty()) {
                what = "RemoveNode";
                RemoveNode(f.nav, f.made[g.random() % f.made.size()]);
            } else if (op <= 96) {
                what = "SetGridSize";
                gridSize = g.Chance(20) ? gridSizes[g.random() % std::size(gridSizes)] : lattice + g.Int(-3, 3);
                SetGridSize(f.nav, gridSize);
            } else if (op <= 98) {
                what = "ClearNodes";
                ClearNodes(f.nav);
            } else {
                what = "SetGridSize back";
                SetGridSize(f.nav, lattice);
            }
            ExpectSameAnswers(g, f, lattice, 6, what);
        }
    }
}

TEST(GetNodeIndex, ToleranceIsStrictAndInSinglePrecision) {
    Fixture f(64);
    Node* origin = f.Add(Vector(0, 0, 0));
    struct Case {
        Vector at;
        bool found;
    };
    const Case cases[] = {
        {{28.79f, 0, 0}, true},   {{28.8f, 0, 0}, false},  {{-28.79f, 0, 0}, true},
        {{0, -28.8f, 0}, false},  {{0, 0, 28.79f}, true},  {{28.79f, 28.79f, 28.79f}, true},
        {{kNaN, 0, 0}, false},    {{kInf, 0, 0}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetNode(f.nav, c.at), c.found ? origin : nullptr) << c.at.x << " " << c.at.y << " " << c.at.z;
        EXPECT_EQ(GetNode(f.nav, c.at), LiteralGetNode(f.nav, c.at));
    }
}

TEST(GetNodeIndex, LowerIdWinsAndRenumberingIsFollowed) {
    Fixture f(64);
    Node* a = f.Append(Vector(10, 0, 0));
    Node* b = f.Append(Vector(-10, 0, 0));  // both within 28.8 of the origin
    Node* c = f.Append(Vector(0, 10, 0));
    EXPECT_EQ(GetNode(f.nav, Vector(0, 0, 0)), a);
    RemoveNode(f.nav, a);
    EXPECT_EQ(GetNode(f.nav, Vector(0, 0, 0)), b);
    EXPECT_EQ(b->id, 0);
    SetNodePosition(b, Vector(500, 0, 0));
    EXPECT_EQ(GetNode(f.nav, Vector(0, 0, 0)), c);
    EXPECT_EQ(GetNode(f.nav, Vector(500, 0, 0)), b);
    SetNodePosition(a, Vector(0, 0, 0));  // a removed node moves without entering the grid
    EXPECT_EQ(GetNode(f.nav, Vector(0, 0, 0)), c);
}

TEST(GetNodeIndex, GridSizeZeroOrBelowFindsNothingAndRecoversLater) {
    Fixture f(64);
    Node* n = f.Add(Vector(1, 1, 1));
    for (int32_t size : {0, -1, -64, INT32_MIN}) {
        SetGridSize(f.nav, size);
        EXPECT_EQ(GetNode(f.nav, Vector(1, 1, 1)), nullptr) << size;
        EXPECT_TRUE(f.nav->positionIndex->Validate());
    }
    // AddNode with nothing to reuse appends: a second node at the same place.
    Node* twin = f.Add(Vector(1, 1, 1));
    EXPECT_NE(twin, n);
    SetGridSize(f.nav, 64);
    EXPECT_EQ(GetNode(f.nav, Vector(1, 1, 1)), n);
}

TEST(GetNodeIndex, FollowsCallersThatBypassTheEditOperations) {
    // Another layer writing gridSize or appending to nodes directly must not
    // leave lookups answering from a stale index.
    Fixture f(64);
    f.Add(Vector(0, 0, 0));
    f.nav->gridSize = 8;
    EXPECT_EQ(GetNode(f.nav, Vector(20, 0, 0)), nullptr);
    Node* direct = ConstructNode(Vector(100, 0, 0), Vector(0, 0, 1), nullptr);
    f.made.push_back(direct);
    direct->id = static_cast<int32_t>(f.nav->nodes.AddToTail(direct));
    EXPECT_EQ(GetNode(f.nav, Vector(101, 0, 0)), direct);
    // Lookups do not write; the next edit brings the index back in sync.
    EXPECT_FALSE(f.nav->positionIndex->Validate());
    Node* added = f.Add(Vector(102, 0, 0));  // tolerance 3.6 at grid 8
    EXPECT_EQ(added, direct);
    f.Add(Vector(0, 500, 0));
    EXPECT_TRUE(f.nav->positionIndex->Validate());
    EXPECT_EQ(GetNode(f.nav, Vector(1, 499, 0)), f.nav->nodes[2]);
}

TEST(GetNodeIndex, ManyNodesInOneCellStillGiveTheLowestId) {
    Fixture f(64);
    std::vector<Node*> stack;
    for (int i = 0; i < 200; ++i) stack.push_back(f.Append(Vector(0, 0, static_cast<float>(i % 7))));
    for (int i = 0; i < 150; ++i) RemoveNode(f.nav, stack[static_cast<std::size_t>((i * 37) % 200)]);
    EXPECT_EQ(GetNode(f.nav, Vector(0, 0, 3)), LiteralGetNode(f.nav, Vector(0, 0, 3)));
    EXPECT_TRUE(f.nav->positionIndex->Validate());
}

TEST(GetNodeIndex, NodesMovedBehindTheIndexAreStillRefiledAndRemoved) {
    // The index finds a node's bucket from its position; one written without
    // SetNodePosition is no longer under that bucket, and the index must
    // still find it to move or remove it (not loop, not drop another node).
    Fixture f(64);
    Node* a = f.Add(Vector(0, 0, 0));
    Node* b = f.Add(Vector(500, 0, 0));
    Node* c = f.Add(Vector(1000, 0, 0));
    b->pos = Vector(5000, 5000, 0);
    RemoveNode(f.nav, b);
    EXPECT_TRUE(f.nav->positionIndex->Validate());
    EXPECT_EQ(GetNode(f.nav, Vector(1000, 0, 0)), c);
    EXPECT_EQ(c->id, 1);
    c->pos = Vector(7000, 0, 0);
    SetNodePosition(c, Vector(0, 800, 0));
    EXPECT_TRUE(f.nav->positionIndex->Validate());
    EXPECT_EQ(GetNode(f.nav, Vector(0, 800, 0)), c);
    EXPECT_EQ(GetNode(f.nav, Vector(1000, 0, 0)), nullptr);
    EXPECT_EQ(GetNode(f.nav, Vector(1, 1, 0)), a);
}
