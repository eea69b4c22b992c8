// The accelerated tracer against the linear reference, on random synthetic
// worlds and on real maps: every field must agree, bit for bit.
#include <cmath>

#include "collision_test_util.h"

namespace {

using namespace qmtest;
using qmcol::TraceHit;
using qmcol::TraceQuery;
using qmcol::Vec3;
using qmcol::World;

// Each test seeds its own engine with a constant, so a failing case comes back on the next run.
// The results depend on the order of draws: adding or removing one shifts every later brush and
// query. The standard leaves the distributions' algorithms to the library, so the same seed can
// give other worlds elsewhere.
struct Rng {
    std::mt19937 engine;
    explicit Rng(unsigned seed) : engine(seed) {}
    float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(engine); }
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(engine); }
    // Braces evaluate their elements left to right, so x, y and z take their draws in a fixed
    // order.
    Vec3 Point(float lo, float hi) { return {Uniform(lo, hi), Uniform(lo, hi), Uniform(lo, hi)}; }
};

// A random convex brush: a box cut by a few slanted planes through its inside.
void AddRandomBrush(World* w, Rng& r, uint32_t contents) {
    const Vec3 c = r.Point(-900, 900);
    const Vec3 h{r.Uniform(2, 120), r.Uniform(2, 120), r.Uniform(2, 120)};
    // A plane is an outward normal and its distance, with the solid where n·p <= d. With c.x = 100
    // and h.x = 20 the two x planes have distances 120 and -80, which bound x to 80..120.
    std::vector<qmcol::Plane> planes = {{{1, 0, 0}, c.x + h.x}, {{-1, 0, 0}, -(c.x - h.x)}, {{0, 1, 0}, c.y + h.y},
                                        {{0, -1, 0}, -(c.y - h.y)}, {{0, 0, 1}, c.z + h.z}, {{0, 0, -1}, -(c.z - h.z)}};
    for (int k = r.Int(0, 4); k > 0; --k) {
        Vec3 n = r.Point(-1, 1);
        const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        // A very short vector gives a poor direction and a zero one would divide by zero, so that
        // cut is dropped and the brush ends up with fewer planes.
        if (len < 0.1f) continue;
        n = {n.x / len, n.y / len, n.z / len};
        // Distance from the centre to the box's farthest corner along n. Cutting at 0.3 to 1.0 of
        // it keeps the centre inside, so no combination of cuts empties the brush. With h = (10,
        // 20, 30) and n = (0.6, 0.8, 0) the reach is 22 and the cut lies 6.6 to 22 from the
        // centre.
        const float reach = std::fabs(n.x) * h.x + std::fabs(n.y) * h.y + std::fabs(n.z) * h.z;
        planes.push_back({n, n.x * c.x + n.y * c.y + n.z * c.z + reach * r.Uniform(0.3f, 1.0f)});
    }
    w->AddBrush(planes, contents);
}

TraceQuery RandomQuery(Rng& r, float range, float maxLength) {
    const Vec3 s = r.Point(-range, range);
    Vec3 e;
    switch (r.Int(0, 3)) {
        case 0:  // ground probe
            e = {s.x, s.y, s.z - r.Uniform(0, 2 * range)};
            break;
        case 1:  // upward vertical
            e = {s.x, s.y, s.z + r.Uniform(0, 2 * range)};
            break;
        case 2:  // long, anywhere
            e = r.Point(-range, range);
            break;
        default: {  // short
            const Vec3 d = r.Point(-maxLength, maxLength);
            e = {s.x + d.x, s.y + d.y, s.z + d.z};
        }
    }
    TraceQuery q = Line(s, e, r.Int(0, 5) == 0 ? qmcol::CONTENTS_PLAYERCLIP | qmcol::CONTENTS_SOLID
                                               : qmcol::CONTENTS_SOLID);
    // Half of the queries get a box, and a quarter of those the fixed 32 by 32 by 72 one. Mins are
    // never above zero and maxs never below, so the box always contains the traced point.
    if (r.Int(0, 1) == 0) {
        q.mins = {-r.Uniform(0, 32), -r.Uniform(0, 32), -r.Uniform(0, 36)};
        q.maxs = {r.Uniform(0, 32), r.Uniform(0, 32), r.Uniform(0, 72)};
        if (r.Int(0, 3) == 0) q.mins = {-16, -16, 0}, q.maxs = {16, 16, 72};
    }
    return q;
}

bool SkipGroup5(void*, int, int group, uint32_t) { return group != 5; }

// ASSERT_TRUE only returns from this function, so callers must test HasFatalFailure() to end their
// loops. The number k serves the failure message alone.
void Compare(const World& world, const TraceQuery& q, int k) {
    TraceHit fast, slow;
    world.Trace(q, SkipGroup5, nullptr, &fast);
    world.TraceReference(q, SkipGroup5, nullptr, &slow);
    ASSERT_TRUE(SameHit(fast, slow)) << "query " << k << " start (" << q.start.x << " " << q.start.y << " "
                                     << q.start.z << ") end (" << q.end.x << " " << q.end.y << " " << q.end.z
                                     << ") box (" << q.mins.x << " " << q.mins.y << " " << q.mins.z << ")-("
                                     << q.maxs.x << " " << q.maxs.y << " " << q.maxs.z << ")";
}

TEST(Oracle, RandomWorlds) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Rng r(seed);
        World world;
        const int brushes = r.Int(60, 600);
        int hits = 0;
        // Brushes arrive in stages so that traces see both the indexed
        // brushes and the ones added since the last rebuild.
        for (int stage = 0; stage < 3; ++stage) {
            // Rounded up per stage: a draw of 100 adds 34 brushes three times, 102 in all.
            for (int b = 0; b < brushes / 3 + 1; ++b)
                AddRandomBrush(&world, r, r.Int(0, 4) == 0 ? qmcol::CONTENTS_PLAYERCLIP : qmcol::CONTENTS_SOLID);
            // Entities get group 0 or 5, so the filter has some to skip and some to keep.
            for (int e = r.Int(0, 6); e > 0; --e) {
                const Vec3 lo = r.Point(-900, 900);
                world.AddEntity(lo, {lo.x + r.Uniform(1, 80), lo.y + r.Uniform(1, 80), lo.z + r.Uniform(1, 80)},
                                r.Int(0, 1) * 5);
            }
            for (int k = 0; k < 1500; ++k) {
                const TraceQuery q = RandomQuery(r, 1000, 64);
                Compare(world, q, k);
                if (HasFatalFailure()) return;
                TraceHit hit;
                // Compare keeps its results to itself, so the query is traced again to count hits.
                world.Trace(q, SkipGroup5, nullptr, &hit);
                hits += hit.fraction < 1.0f;
            }
        }
        EXPECT_GT(hits, 200);  // the cases exercise hits, not only misses
    }
}

// Stacks of overlapping solids of different contents: which one a
// start-solid or all-solid trace reports must not depend on the structure.
TEST(Oracle, OverlappingSolidsReportTheSameContents) {
    Rng r(8);
    World world;
    for (int b = 0; b < 400; ++b) {
        // Centres within 200 units and half sizes of 20 to 80 pack the 400 boxes so densely that
        // many points lie in several at once.
        const Vec3 c = r.Point(-200, 200);
        const float h = r.Uniform(20, 80);
        world.AddBox({c.x - h, c.y - h, c.z - h}, {c.x + h, c.y + h, c.z + h},
                     b % 3 == 0 ? qmcol::CONTENTS_SOLID : b % 3 == 1 ? qmcol::CONTENTS_PLAYERCLIP
                                                                     : qmcol::CONTENTS_MONSTERCLIP);
    }
    int allSolid = 0, startSolid = 0;
    for (int k = 0; k < 4000; ++k) {
        TraceQuery q = RandomQuery(r, 250, 16);
        // Replaces the mask RandomQuery chose, so that all three kinds of contents compete in each
        // trace.
        q.mask = qmcol::CONTENTS_SOLID | qmcol::CONTENTS_PLAYERCLIP | qmcol::CONTENTS_MONSTERCLIP;
        Compare(world, q, k);
        if (HasFatalFailure()) return;
        TraceHit hit;
        world.Trace(q, nullptr, nullptr, &hit);
        allSolid += hit.allSolid;
        // All-solid traces are left out here, so the two minimums below cover separate cases.
        startSolid += hit.startSolid && !hit.allSolid;
    }
    EXPECT_GT(allSolid, 200);
    EXPECT_GT(startSolid, 200);
}

// A script building its world box by box: the tracer agrees with the
// reference at every size, and traces stay local however the boxes came.
TEST(Oracle, WorldBuiltBoxByBox) {
    Rng r(31);
    World world;
    long tested = 0, visited = 0, traces = 0;
    for (int n = 1; n <= 3000; ++n) {
        const Vec3 lo = r.Point(-3000, 3000);
        world.AddBox(lo, {lo.x + r.Uniform(8, 96), lo.y + r.Uniform(8, 96), lo.z + r.Uniform(8, 96)});
        // 97 is 6 * 16 + 1, so successive checked sizes leave remainders 1, 2, 3 and so on modulo
        // 16, and the loose brushes are met at varying counts. The last size, 3000, is checked as
        // well.
        if (n % 97 != 0 && n != 3000) continue;
        for (int k = 0; k < 60; ++k) {
            const TraceQuery q = RandomQuery(r, 3000, 64);
            Compare(world, q, n * 100 + k);
            if (HasFatalFailure()) return;
            // Vertical traces are compared but kept out of the work counts, so the limits below
            // hold for traces that move sideways.
            if (q.end.x != q.start.x || q.end.y != q.start.y) {
                TraceHit hit;
                qmcol::TraceStats stats;
                world.Trace(q, nullptr, nullptr, &hit, &stats);
                tested += stats.solidsTested;
                visited += stats.nodesVisited;
                ++traces;
            }
        }
    }
    EXPECT_EQ(world.BrushCount(), 3000u);
    // Both limits are on averages; a single trace may exceed them.
    EXPECT_LT(tested, traces * 4);
    // The trees of the tail levels and at most 16 loose brushes, not a scan
    // of every box added since the last full build.
    EXPECT_LT(visited, traces * 100);
}

// Traces that start on, graze or run along faces: where rounding and the
// epsilons matter most.
TEST(Oracle, GrazingTracesOnAGridOfBoxes) {
    World world;
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j)
            world.AddBox(V(i * 64.0f, j * 64.0f, 0), V(i * 64.0f + 32, j * 64.0f + 32, 16.0f * (1 + (i + j) % 4)));
    // The slab's top is level with the bottoms of all the boxes, which adds shared faces at z = 0.
    world.AddBox(V(-64, -64, -16), V(704, 704, 0));
    Rng r(99);
    for (int k = 0; k < 20000; ++k) {
        // All box faces lie on multiples of 16, so snapped points often fall exactly on a face or
        // an edge.
        auto snap = [&](float lo, float hi) { return std::round(r.Uniform(lo, hi) / 16.0f) * 16.0f; };
        Vec3 s{snap(-32, 672), snap(-32, 672), snap(0, 80)};
        Vec3 e{snap(-32, 672), snap(-32, 672), snap(-16, 80)};
        if (r.Int(0, 2) == 0) e = {s.x, s.y, e.z};
        // When this and the line above both apply, about one time in nine, end equals start and
        // the trace has no length.
        if (r.Int(0, 2) == 0) e.z = s.z;
        TraceQuery q = Line(s, e);
        // The hull's sides are multiples of 16 too, so it can touch faces exactly; a height of 0
        // gives a flat box.
        if (r.Int(0, 1)) q.mins = {-16, -16, 0}, q.maxs = {16, 16, 16 * static_cast<float>(r.Int(0, 4))};
        Compare(world, q, k);
        if (HasFatalFailure()) return;
    }
}

class OracleMap : public ::testing::TestWithParam<const char*> {};

TEST_P(OracleMap, RandomTraces) {
    World world;
    std::string error;
    ASSERT_TRUE(world.Load(MapPath(GetParam()), &error)) << error;
    Vec3 lo, hi;
    ASSERT_TRUE(world.Bounds(&lo, &hi));
    Rng r(5);
    auto inside = [&] { return Vec3{r.Uniform(lo.x, hi.x), r.Uniform(lo.y, hi.y), r.Uniform(lo.z, hi.z)}; };
    int hits = 0;
    for (int k = 0; k < 6000; ++k) {
        const Vec3 s = inside();
        TraceQuery q;
        // Cycling through the kinds gives each of the four 1500 of the 6000 queries.
        switch (k % 4) {
            case 0:
                q = Line(s, V(s.x, s.y, s.z - 9999.9f));
                break;
            case 1: {
                const Vec3 d = r.Point(-64, 64);
                q = Line(s, V(s.x + d.x, s.y + d.y, s.z + d.z));
                break;
            }
            case 2: {
                const Vec3 d = r.Point(-64, 64);
                q = Hull(s, V(s.x + d.x, s.y + d.y, s.z + d.z), V(-16, -16, 0), V(16, 16, 72));
                break;
            }
            default:
                q = Line(s, inside(), qmcol::CONTENTS_SOLID | qmcol::CONTENTS_PLAYERCLIP);
        }
        Compare(world, q, k);
        if (HasFatalFailure()) return;
        TraceHit hit;
        world.Trace(q, nullptr, nullptr, &hit);
        // Random points within the bounds can lie inside solids; those starts don't count as hits,
        // so the minimum below needs traces that were stopped on their way.
        hits += hit.fraction < 1.0f && !hit.startSolid;
    }
    EXPECT_GT(hits, 1000);
}

// Each map name becomes a test of its own, so a failure on one leaves the others running.
INSTANTIATE_TEST_SUITE_P(Maps, OracleMap, ::testing::Values("oa_dm1", "oa_ctf2", "ctf_inyard", "oacmpdm3"));

// The structure must keep traces local: a ground probe on a map of
// thousands of brushes (and patch facets) clips against a handful of them.
TEST(Acceleration, GroundProbesTouchFewBrushes) {
    World world;
    std::string error;
    ASSERT_TRUE(world.Load(MapPath("ctf_inyard"), &error)) << error;
    // The limits below mean little on a small map, so the size is checked first.
    ASSERT_GT(world.BrushCount(), 3000u);
    Vec3 lo, hi;
    ASSERT_TRUE(world.Bounds(&lo, &hi));
    Rng r(3);
    long tested = 0, boxTested = 0;
    const int probes = 2000;
    for (int k = 0; k < probes; ++k) {
        const Vec3 s{r.Uniform(lo.x, hi.x), r.Uniform(lo.y, hi.y), r.Uniform(lo.z, hi.z)};
        TraceHit hit;
        qmcol::TraceStats stats;
        world.Trace(Line(s, V(s.x, s.y, s.z - 9999.9f)), nullptr, nullptr, &hit, &stats);
        tested += stats.solidsTested;
        world.Trace(Hull(s, V(s.x + 40, s.y - 30, s.z + 10), V(-16, -16, 0), V(16, 16, 72)), nullptr, nullptr, &hit,
                    &stats);
        boxTested += stats.solidsTested;
    }
    // At 2000 probes this allows 40000 tested solids, where scanning 3000 brushes per probe would
    // take 6 million.
    EXPECT_LT(tested, probes * 20L);
    EXPECT_LT(boxTested, probes * 40L);
}

}  // namespace
