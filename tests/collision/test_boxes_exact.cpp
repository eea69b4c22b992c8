// Worlds of axis-aligned boxes have a closed-form answer: a swept box meets a
// box where its centre enters the box grown by the half sizes, which a slab
// test in double precision finds. The tracer must agree with it (stopping
// the clip epsilon short along the normal), independently of how it clips.
#include <cmath>

#include "collision_test_util.h"

namespace {

using namespace qmtest;
using qmcol::TraceHit;
using qmcol::Vec3;
using qmcol::World;

constexpr double kEps = 0.03125;

struct Expected {
    bool hit = false;
    double stop = 1.0;  // where the trace stops: the entry moved back by the epsilon
    int axis = -1;
    int sign = 0;           // normal direction on that axis
    bool ambiguous = false;  // too close to a tie or a graze to call
};

Expected Solve(const std::vector<std::pair<Vec3, Vec3>>& boxes, const double s[3], const double e[3],
               const double half[3]) {
    Expected best;
    for (const auto& [lo, hi] : boxes) {
        const double bl[3] = {lo.x - half[0], lo.y - half[1], lo.z - half[2]};
        const double bh[3] = {hi.x + half[0], hi.y + half[1], hi.z + half[2]};
        double enter = 0, enterStop = -1e9, leave = 1, second = -1e9;
        int axis = -1, sign = 0;
        bool miss = false, graze = false;
        for (int a = 0; a < 3 && !miss; ++a) {
            const double d = e[a] - s[a];
            if (std::fabs(d) < 1e-12) {
                if (s[a] <= bl[a] || s[a] >= bh[a]) miss = true;
                if (std::fabs(s[a] - bl[a]) < 0.1 || std::fabs(s[a] - bh[a]) < 0.1) graze = true;
                continue;
            }
            double t0 = (bl[a] - s[a]) / d, t1 = (bh[a] - s[a]) / d;
            int sg = -1;
            if (t0 > t1) std::swap(t0, t1), sg = 1;
            // Like every brush tracer, the stop on each entered plane is
            // moved back by the epsilon along that plane's normal, and the
            // latest of those stops decides the hit plane.
            const double stop = t0 - kEps / std::fabs(d);
            if (t0 > 0 && stop > enterStop) {
                second = enterStop;
                enterStop = stop, enter = t0, axis = a, sign = sg;
            } else if (t0 > 0) {
                second = std::max(second, stop);
            }
            leave = std::min(leave, t1);
        }
        if (miss) continue;
        const double length = std::sqrt((e[0] - s[0]) * (e[0] - s[0]) + (e[1] - s[1]) * (e[1] - s[1]) +
                                        (e[2] - s[2]) * (e[2] - s[2]));
        // Near misses and near ties depend on the epsilons: not called here.
        if (std::fabs(enter - leave) * length < 0.1 || graze) {
            best.ambiguous = true;
            continue;
        }
        if (enter >= leave || axis < 0) continue;
        if ((enterStop - second) * length < 0.1) best.ambiguous = true;
        if (!best.hit || enterStop < best.stop) {
            if (best.hit && (best.stop - enterStop) * length < 0.1) best.ambiguous = true;
            best.hit = true, best.stop = enterStop, best.axis = axis, best.sign = sign;
        } else if ((enterStop - best.stop) * length < 0.1) {
            best.ambiguous = true;
        }
    }
    return best;
}

TEST(ExactBoxes, SweptBoxesMatchTheClosedForm) {
    std::mt19937 random(17);
    auto u = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(random); };
    int checked = 0, hits = 0;
    for (int round = 0; round < 20; ++round) {
        World world;
        std::vector<std::pair<Vec3, Vec3>> boxes;
        for (int b = 0; b < 60; ++b) {
            const Vec3 lo{static_cast<float>(std::round(u(-500, 500))), static_cast<float>(std::round(u(-500, 500))),
                          static_cast<float>(std::round(u(-500, 500)))};
            const Vec3 hi{lo.x + static_cast<float>(std::round(u(1, 120))), lo.y + static_cast<float>(std::round(u(1, 120))),
                          lo.z + static_cast<float>(std::round(u(1, 120)))};
            boxes.push_back({lo, hi});
            world.AddBox(lo, hi);
        }
        for (int k = 0; k < 2000; ++k) {
            const double half[3] = {std::round(u(0, 16)), std::round(u(0, 16)), std::round(u(0, 36))};
            const Vec3 s{static_cast<float>(u(-550, 550)), static_cast<float>(u(-550, 550)), static_cast<float>(u(-550, 550))};
            const double reach = k % 2 ? 64 : 1200;
            const Vec3 e{static_cast<float>(s.x + u(-reach, reach)), static_cast<float>(s.y + u(-reach, reach)),
                         static_cast<float>(s.z + u(-reach, reach))};
            const double sd[3] = {s.x, s.y, s.z}, ed[3] = {e.x, e.y, e.z};
            // Skip starts in or near a grown box: start-solid has its own tests.
            bool near = false;
            for (const auto& [lo, hi] : boxes)
                near = near || (sd[0] > lo.x - half[0] - 0.1 && sd[0] < hi.x + half[0] + 0.1 &&
                                sd[1] > lo.y - half[1] - 0.1 && sd[1] < hi.y + half[1] + 0.1 &&
                                sd[2] > lo.z - half[2] - 0.1 && sd[2] < hi.z + half[2] + 0.1);
            if (near) continue;
            const Expected x = Solve(boxes, sd, ed, half);
            if (x.ambiguous) continue;
            const qmcol::TraceQuery q =
                Hull(s, e, V(static_cast<float>(-half[0]), static_cast<float>(-half[1]), static_cast<float>(-half[2])),
                     V(static_cast<float>(half[0]), static_cast<float>(half[1]), static_cast<float>(half[2])));
            TraceHit hit;
            world.Trace(q, nullptr, nullptr, &hit);
            ++checked;
            ASSERT_FALSE(hit.startSolid) << k;
            if (!x.hit) {
                ASSERT_EQ(hit.fraction, 1.0f) << "round " << round << " query " << k;
                continue;
            }
            ++hits;
            ASSERT_NEAR(hit.fraction, std::max(0.0, x.stop), 1e-4) << "round " << round << " query " << k;
            const float n[3] = {hit.normal.x, hit.normal.y, hit.normal.z};
            for (int a = 0; a < 3; ++a)
                ASSERT_EQ(n[a], a == x.axis ? static_cast<float>(x.sign) : 0.0f)
                    << k << " axis " << a << " expected axis " << x.axis << " f " << hit.fraction;
        }
    }
    EXPECT_GT(checked, 20000);
    EXPECT_GT(hits, 3000);
}

}  // namespace
