// The route's fast ground tests against their literal forms on real maps:
// the two-trace ground probe against generation's ladder, and the sampled
// straight move (one column sweep, probes cut short at the drop limit)
// against the same rules with the full ladder at every sample.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <utility>

#include "../support/test_services.h"
#include "../support/engine_world.h"
#include "generation/generation.h"
#include "generation/ground.h"
#include "graph/nav.h"
#include "pathfinding/route.h"

namespace {

// The rules of a straight move's ground, written out: generation's probe at
// every sample.
bool LiteralGroundWalkable(const TraceSettings& probe, const Vector& a, const Vector& b) {
    float previous = 0;
    Vector normal;
    if (!FindGround(probe, a, &previous, &normal)) return false;
    const Vector d = b - a;
    const double length = std::sqrt(static_cast<double>(d.x) * d.x + static_cast<double>(d.y) * d.y +
                                     static_cast<double>(d.z) * d.z);
    const int count = std::max(1, static_cast<int>(std::ceil(length / kRouteGroundSampleStep)));
    for (int i = 1; i <= count; ++i) {
        const Vector sample = i == count ? b : a + d * (static_cast<float>(i) / static_cast<float>(count));
        float height = 0;
        if (!FindGround(probe, sample, &height, &normal)) return false;
        if (static_cast<double>(normal.z) < 0.65) return false;
        if (height - previous > static_cast<float>(probe.gridSize) + 0.1f || previous - height > 30.0f) return false;
        previous = height;
    }
    return true;
}

class RouteGround : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine_.Ready()) << engine_.Error();
        const std::string& map = GetParam();
        const std::string archive = map.rfind("oacmp", 0) == 0 ? QM_OACMP_MAPS : QM_OPENARENA_MAPS;
        std::string error;
        ASSERT_TRUE(engine_.world.Load(archive + ":maps/" + map + ".bsp", &error)) << error;
        nav_ = ConstructNav(32, TestServices());
        nav_->diagonal = true;
        nav_->numDirections = 8;
        for (const Vector& seed : DeathmatchSpawns(engine_.world)) AddWalkableSeed(nav_, seed, Vector(0, 0, 1));
        StartGenerationRun(nav_);
        RunGeneration(nav_, nullptr);
        ASSERT_GT(nav_->nodes.Count(), 500u);
    }
    void TearDown() override {
        if (nav_) FreeNav(nav_);
    }

    // A random node and a partner within about 300 wu (at most 400 wu apart
    // along x plus y; the last of 51 draws when none comes that close):
    // moves a route would try.
    std::pair<const Node*, const Node*> NearbyPair(std::mt19937& random) const {
        const Node* a = nav_->nodes[random() % nav_->nodes.Count()];
        const Node* b = nav_->nodes[random() % nav_->nodes.Count()];
        for (int tries = 0; tries < 50 && std::fabs(b->pos.x - a->pos.x) + std::fabs(b->pos.y - a->pos.y) > 400; ++tries)
            b = nav_->nodes[random() % nav_->nodes.Count()];
        return {a, b};
    }

    EngineWorld engine_{0};
    Nav* nav_ = nullptr;
};

TEST_P(RouteGround, TheTwoTraceProbeFindsWhatTheLadderFinds) {
    const TraceSettings probe = CurrentTraceSettings(nav_);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> aside(-48.0f, 48.0f), up(-8.0f, 120.0f);
    int ladderHits = 0;
    for (int i = 0; i < 20000; ++i) {
        const Node* node = nav_->nodes[random() % nav_->nodes.Count()];
        const Vector point = node->pos + Vector(aside(random), aside(random), up(random));
        float h1 = -1, h2 = -1;
        Vector n1, n2;
        const bool ok1 = FindGround(probe, point, &h1, &n1);
        const bool ok2 = RouteProbeGround(probe, point, &h2, &n2);
        ASSERT_EQ(ok1, ok2) << "at " << point.x << " " << point.y << " " << point.z;
        if (!ok1) continue;
        ++ladderHits;
        // A probe that starts within the trace service's surface distance
        // (1/32 wu) above a surface stops where it starts, the ladder's next
        // one a hair higher: heights agree to within that distance.
        ASSERT_NEAR(h1, h2, 0.032f) << "at " << point.x << " " << point.y << " " << point.z;
        ASSERT_EQ(n1.x, n2.x);
        ASSERT_EQ(n1.y, n2.y);
        ASSERT_EQ(n1.z, n2.z);
    }
    EXPECT_GT(ladderHits, 15000);
}

TEST_P(RouteGround, TheSampledMoveKeepsTheLiteralRules) {
    const TraceSettings probe = CurrentTraceSettings(nav_);
    RouteRequest request;
    const RouteMoveSettings move = RouteMoveSettingsOf(nav_, request);
    std::mt19937 random(11);
    int walkable = 0, refused = 0;
    for (int i = 0; i < 3000; ++i) {
        const auto [a, b] = NearbyPair(random);
        const bool literal = LiteralGroundWalkable(probe, a->pos, b->pos);
        ASSERT_EQ(RouteMoveGroundWalkable(move, a->pos, b->pos), literal)
            << a->pos.x << " " << a->pos.y << " " << a->pos.z << " -> " << b->pos.x << " " << b->pos.y << " " << b->pos.z;
        (literal ? walkable : refused)++;
    }
    // Both answers occur often enough for the comparison to mean something.
    EXPECT_GT(walkable, 100);
    EXPECT_GT(refused, 100);
}

// Reading the ground off the grid stands for probing it: on the moves a
// route tries it accepts no move the literal rules refuse, and refuses few
// that they accept. (Reading heights inside the grid's cells, off its links,
// accepted 1-30 such moves of 3000 a map, and reading them along diagonal
// links a few on oa_dm1: ground between the nodes that the samples see and
// a generation step does not judge the same way.)
TEST_P(RouteGround, TheGridGroundKeepsTheLiteralRules) {
    const TraceSettings probe = CurrentTraceSettings(nav_);
    RouteRequest request;
    const RouteMoveSettings move = RouteMoveSettingsOf(nav_, request);
    const int directions = nav_->numDirections;
    std::mt19937 random(12);
    int walkable = 0, refused = 0, wrongAccepts = 0, wrongRefusals = 0;
    for (int i = 0; i < 3000; ++i) {
        const auto [a, b] = NearbyPair(random);
        const bool literal = LiteralGroundWalkable(probe, a->pos, b->pos);
        const bool grid = RouteMoveGroundOnGrid(move, directions, a, b);
        if (grid && !literal) {
            ++wrongAccepts;
            ADD_FAILURE() << "accepted: " << a->pos.x << " " << a->pos.y << " " << a->pos.z << " -> " << b->pos.x
                          << " " << b->pos.y << " " << b->pos.z;
        }
        if (!grid && literal) ++wrongRefusals;
        (literal ? walkable : refused)++;
    }
    EXPECT_EQ(wrongAccepts, 0);
    EXPECT_GT(walkable, 100);
    EXPECT_GT(refused, 100);
    EXPECT_LE(wrongRefusals, walkable / 20) << "of " << walkable << " walkable moves";
}

INSTANTIATE_TEST_SUITE_P(Maps, RouteGround, ::testing::Values("oa_dm1", "aggressor", "oacmpdm3"));

TEST(RouteTraceBox, LiftsTheBottomToStepHeight) {
    struct Case {
        Vector mins, maxs, wantMins, wantMaxs;
    };
    const Case cases[] = {
        {{-16, -16, 0}, {16, 16, 72}, {-16, -16, 18}, {16, 16, 72}},    // feet on the ground
        {{-16, -16, 24}, {16, 16, 72}, {-16, -16, 24}, {16, 16, 72}},   // already above the steps
        {{-4, -4, -10}, {4, 4, 10}, {-4, -4, 18}, {4, 4, 18}},          // a box below step height: flat at it
        {{0, 0, NAN}, {0, 0, 5}, {0, 0, 18}, {0, 0, 18}},               // NaN bottom
    };
    for (const Case& c : cases) {
        Vector mins, maxs;
        RouteTraceBox(c.mins, c.maxs, &mins, &maxs);
        EXPECT_EQ(mins.x, c.wantMins.x);
        EXPECT_EQ(mins.z, c.wantMins.z);
        EXPECT_EQ(maxs.y, c.wantMaxs.y);
        EXPECT_EQ(maxs.z, c.wantMaxs.z);
    }
}

}  // namespace
