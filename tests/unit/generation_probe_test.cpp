// The ground probe and the trace half of a generation step, against a
// scripted trace service whose answers are exact: horizontal slabs for the
// downward probes, and a passage answer chosen by each test.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/services.h"
#include "engine/trace.h"
#include "generation/ground.h"

namespace {

struct Slab {
    float minX, maxX, minY, maxY;
    float bottom, top;  // [wu]
    // What a hit reports, independent of the slab's flat shape, so a test can present a steep
    // slope without changing any height.
    Vector normal{0, 0, 1};
};

/// Downward lines meet the highest slab top at or below their start; a start
/// strictly inside a slab is start-solid. Other lines get `passage`.
class SlabTrace final : public IEngineTrace {
public:
    std::vector<Slab> slabs;
    float passageFraction = 1.0f;
    bool passageStartSolid = false;
    std::vector<Vector> starts;  // start of every vertical probe, in order
    // Counts each trace that does not go straight down; a test resets it before the step it
    // measures.
    int passages = 0;

    // Treats the ray as a line: extents, mask and filter play no part in the answer.
    void CastRay(const TraceRayDesc& ray, uint32_t, ITraceFilter*, TraceResult* result) override {
        *result = TraceResult{};
        const Vector start = ray.start.AsVector();
        const Vector delta = ray.delta.AsVector();
        if (delta.x != 0.0f || delta.y != 0.0f || delta.z >= 0.0f) {
            ++passages;
            result->fraction = passageFraction;
            result->startSolid = passageStartSolid ? 1 : 0;
            result->endPos = start + delta * passageFraction;
            return;
        }
        starts.push_back(start);
        const float endZ = start.z + delta.z;
        const Slab* best = nullptr;
        for (const Slab& slab : slabs) {
            if (start.x < slab.minX || start.x > slab.maxX || start.y < slab.minY || start.y > slab.maxY) continue;
            // Strict bounds: a start exactly on a top is outside the slab and hits that top at
            // fraction 0. A start inside any slab over the point ends the trace, even if an
            // earlier slab in the list already gave a hit.
            if (start.z > slab.bottom && start.z < slab.top) {
                result->startSolid = 1;
                result->fraction = 0.0f;
                result->endPos = start;
                return;
            }
            if (slab.top <= start.z && slab.top >= endZ && (!best || slab.top > best->top)) best = &slab;
        }
        if (!best) {
            result->fraction = 1.0f;
            result->endPos = start + delta;
            return;
        }
        // Share of the way down: from 10 to a top at 0 with delta.z -40 it is 10 / 40 = 0.25.
        result->fraction = (start.z - best->top) / -delta.z;
        // Takes the height from the slab itself, not from start + delta * fraction, so tests can
        // compare heights exactly without rounding error.
        result->endPos = Vector(start.x, start.y, best->top);
        result->normal = best->normal;
    }
    ICollideable* GetCollideable(IHandleEntity*) override { return nullptr; }
};

struct Probe : ::testing::Test {
    SlabTrace trace;
    TraceContext context{&trace, nullptr};

    TraceSettings Settings(int32_t gridSize = 32) {
        TraceSettings settings;
        settings.context = &context;
        settings.mask = 81931;
        settings.gridSize = gridSize;
        // Integer halving: 16 for a grid of 32, but 1 for a grid of 3 and 0 for a grid of 1.
        settings.connectOffset = Vector(0, 0, static_cast<float>(gridSize / 2));
        return settings;
    }
    void Floor(float top, Vector normal = {0, 0, 1}) { trace.slabs.push_back({-1e4f, 1e4f, -1e4f, 1e4f, top - 16, top, normal}); }
    // By default covers only 8 wu around the origin, so probes at a neighbouring grid point miss
    // it.
    void Over(float bottom, float top, float minX = -8, float maxX = 8) {
        trace.slabs.push_back({minX, maxX, -8, 8, bottom, top, {0, 0, 1}});
    }
};

// Ten probes start 1, 11, ... 91 above the point, and a higher surface replaces a lower one only
// if it is less than 72 above it. The table is first met from 31 and wins; the shelf at 72 is met
// from 81 and loses to the floor. Starts in solid are skipped, not fatal: in the column 1, 11 and
// 21 are inside, and 31 finds the top at 25.
TEST_F(Probe, ChoosesTheSurfaceByTheClearanceRule) {
    struct Case {
        const char* name;
        float above[2];  // a slab over the point, bottom and top; top 0 = none
        float height;
    };
    const Case cases[] = {
        {"open floor", {0, 0}, 0.0f},
        {"table top 30 up", {29, 30}, 30.0f},
        {"shelf 80 up", {79, 80}, 0.0f},
        {"shelf exactly 72 up", {71, 72}, 0.0f},
        {"shelf just under 72 up", {70, 71.9f}, 71.9f},
        {"column solid to 25", {-16, 25}, 25.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        trace.slabs.clear();
        trace.starts.clear();
        Floor(0);
        if (c.above[1] != 0) Over(c.above[0], c.above[1]);
        float height = -1;
        Vector normal;
        ASSERT_TRUE(FindGround(Settings(), Vector(0, 0, 0), &height, &normal));
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(normal.z, 1.0f);
        ASSERT_EQ(trace.starts.size(), 10u);
        for (int i = 0; i < 10; ++i) EXPECT_EQ(trace.starts[i].z, 1.0f + 10.0f * i);
    }
}

// The slab encloses all ten starts, 1 to 91. The outputs hold marker values to show that a false
// return writes nothing, so a caller must test the result before using them.
TEST_F(Probe, EveryStartInSolidLeavesTheOutputsAlone) {
    Floor(0);
    Over(-16, 200);
    float height = 123.0f;
    Vector normal(4, 5, 6);
    EXPECT_FALSE(FindGround(Settings(), Vector(0, 0, 0), &height, &normal));
    EXPECT_EQ(height, 123.0f);
    EXPECT_EQ(normal.x, 4.0f);
    EXPECT_EQ(normal.z, 6.0f);
}

// True does not prove there is a surface: with no slab at all the call succeeds and reports a
// height 9999.9 below the point, with an upward normal. The last check shows that the normal
// output may be null.
TEST_F(Probe, NothingBelowRecordsTheEndOfTheFirstProbe) {
    float height = 0;
    Vector normal;
    ASSERT_TRUE(FindGround(Settings(), Vector(0, 0, 50), &height, &normal));
    EXPECT_EQ(height, 50.0f - 9999.9f);
    EXPECT_EQ(normal.x, 0.0f);
    EXPECT_EQ(normal.z, 1.0f);
    EXPECT_TRUE(FindGround(Settings(), Vector(0, 0, 50), &height, nullptr));
}

TEST_F(Probe, NearlyZeroNormalsBecomeUp) {
    struct Case {
        Vector hit, expected;
    };
    const Case cases[] = {
        {{0.005f, -0.009f, 0.0f}, {0, 0, 1}},
        {{0.0f, 0.01f, 0.0f}, {0.0f, 0.01f, 0.0f}},
        {{0.0f, 0.0f, -0.0099f}, {0, 0, 1}},
        {{0.3f, 0.0f, 0.9f}, {0.3f, 0.0f, 0.9f}},
    };
    for (const Case& c : cases) {
        trace.slabs.clear();
        Floor(0, c.hit);
        float height;
        Vector normal;
        ASSERT_TRUE(FindGround(Settings(), Vector(0, 0, 0), &height, &normal));
        EXPECT_EQ(normal.x, c.expected.x);
        EXPECT_EQ(normal.y, c.expected.y);
        EXPECT_EQ(normal.z, c.expected.z);
    }
}

// A step east from (0, 0, 0) onto ground east of x = 16 at `groundZ`.
struct StepCase {
    float groundZ;
    bool accepted;
};

// From height 0 on a grid of 32, the way up is limited by the grid size plus a small tolerance
// (32.05 passes, 32.2 fails), the way down by 30 inclusive.
TEST_F(Probe, StepHeightLimits) {
    const StepCase cases[] = {
        {32.05f, true}, {32.2f, false}, {-30.0f, true}, {-30.01f, false}, {0.0f, true},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.groundZ);
        trace.slabs.clear();
        trace.slabs.push_back({-1e4f, 16, -1e4f, 1e4f, -16, 0, {0, 0, 1}});
        // Starts at 16.5 because slab edges are inclusive: the slope sample at x = 16 then meets
        // only the low ground and the next, at 18, only the high, so the gap between is not
        // sampled.
        trace.slabs.push_back({16.5f, 1e4f, -1e4f, 1e4f, c.groundZ - 100, c.groundZ, {0, 0, 1}});
        const StepOutcome outcome = EvaluateStep(Settings(32), Vector(0, 0, 0), 2);
        EXPECT_EQ(outcome.accepted, c.accepted);
        if (c.accepted) {
            EXPECT_EQ(outcome.ground.x, 32.0f);
            EXPECT_EQ(outcome.ground.y, 0.0f);
            EXPECT_EQ(outcome.ground.z, c.groundZ);
        }
    }
}

// 0.65f is itself justSteep, so a bound held in float would let that value through; compared as
// double it lies just under 0.65 and is refused.
TEST_F(Probe, SlopeBoundIsTheDoublePrecisionConstant) {
    const float justSteep = 0.64999998f;  // float nearest 0.65, below it
    const float justFlat = std::nextafter(justSteep, 1.0f);
    ASSERT_LT(static_cast<double>(justSteep), 0.65);
    ASSERT_GT(static_cast<double>(justFlat), 0.65);
    for (float z : {justSteep, justFlat}) {
        trace.slabs.clear();
        // The floor stays level at 0, so height limits cannot interfere and normal.z alone
        // decides.
        Floor(0, Vector(0.76f, 0, z));
        EXPECT_EQ(EvaluateStep(Settings(32), Vector(0, 0, 0), 0).accepted, z == justFlat);
    }
}

// The step walks its slope with t += 2 in float until t reaches the grid size
// or stops advancing; the count it takes that way must match the closed form
// the shared-out walk uses, up to grid sizes where float t stalls.
TEST(SlopeSamples, CountMatchesTheFloatWalk) {
    // Counts a sample before testing for the end, so a grid of 1 still gives one; a grid of 33
    // ends at t = 34 after 17.
    auto walk = [](float grid) {
        int64_t samples = 0;
        for (float t = 2.0f;; t += 2.0f) {
            ++samples;
            // From 33554432 on, neighbouring floats are 4 apart and adding 2 rounds back to t.
            // Without the second test the walk for 67108864 would never end; with it, it stops
            // after 16777216 samples.
            if (t >= grid || t + 2.0f == t) return samples;
        }
    };
    for (int32_t grid : {1, 2, 3, 4, 5, 31, 32, 33, 64, 1000, 4097, 16777215, 16777216, 16777217, 33554431,
                         33554432, 33554433, 67108864, 2147483647}) {
        SCOPED_TRACE(grid);
        EXPECT_EQ(SlopeSampleCount(static_cast<float>(grid)), walk(static_cast<float>(grid)));
    }
}

// The candidate is probed first, with ten starts, and then each sample with ten more: 16 samples
// for a grid of 32 make 170. A sample that would pass the candidate is pulled back to it, so grid
// 3 samples 2 and 3, and grid 1 samples 1.
TEST_F(Probe, SlopeSamplesEveryTwoUnitsThenTheCandidate) {
    struct Case {
        int32_t grid;
        std::vector<float> sampleX;  // x of the probe ladders after the candidate's
    };
    std::vector<float> every2;
    for (float t = 2; t < 32; t += 2) every2.push_back(t);
    every2.push_back(32);
    const Case cases[] = {{32, every2}, {2, {2}}, {1, {1}}, {3, {2, 3}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.grid);
        trace.slabs.clear();
        trace.starts.clear();
        Floor(0);
        ASSERT_TRUE(EvaluateStep(Settings(c.grid), Vector(0, 0, 0), 2).accepted);
        // Must stop the test on a mismatch, since the loop below indexes starts by the expected
        // count.
        ASSERT_EQ(trace.starts.size(), 10 * (1 + c.sampleX.size()));
        EXPECT_EQ(trace.starts[0].x, static_cast<float>(c.grid));
        for (std::size_t i = 0; i < c.sampleX.size(); ++i) EXPECT_EQ(trace.starts[10 * (i + 1)].x, c.sampleX[i]);
    }
}

// Only a fraction of exactly 1 counts as clear, and a start in solid refuses the step even then.
// Each step makes one passage trace, whether it is accepted or not.
TEST_F(Probe, PassageMustBeClearAndStartOutsideSolid) {
    Floor(0);
    struct Case {
        float fraction;
        bool startSolid, accepted;
    };
    const Case cases[] = {{1.0f, false, true}, {0.9999f, false, false}, {1.0f, true, false}, {0.0f, false, false}};
    for (const Case& c : cases) {
        trace.passageFraction = c.fraction;
        trace.passageStartSolid = c.startSolid;
        trace.passages = 0;
        EXPECT_EQ(EvaluateStep(Settings(32), Vector(0, 0, 0), 5).accepted, c.accepted);
        EXPECT_EQ(trace.passages, 1);
    }
}

TEST_F(Probe, CandidatesLieOneGridStepAwayInEachDirection) {
    Floor(0);
    // Indexed by direction number: 0 to 3 run along one axis, 4 to 7 are diagonals that move a
    // full grid step on both.
    const float dx[8] = {0, 0, 64, -64, 64, -64, 64, -64};
    const float dy[8] = {64, -64, 0, 0, 64, 64, -64, -64};
    for (int d = 0; d < 8; ++d) {
        // The start is off the grid on purpose: the candidate is the start plus the step, 10 + 64
        // = 74, with no snapping to multiples of 64.
        const StepOutcome outcome = EvaluateStep(Settings(64), Vector(10, 20, 0), d);
        ASSERT_TRUE(outcome.accepted);
        EXPECT_EQ(outcome.ground.x, 10 + dx[d]);
        EXPECT_EQ(outcome.ground.y, 20 + dy[d]);
    }
}

}  // namespace
