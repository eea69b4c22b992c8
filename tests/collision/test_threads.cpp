// Concurrent traces: four workers and the calling thread trace one world at
// once and each gets exactly what a lone trace gets.
#include <atomic>
#include <thread>

#include "collision_test_util.h"

namespace {

using namespace qmtest;
using qmcol::TraceHit;
using qmcol::TraceQuery;
using qmcol::World;

TEST(Threads, ConcurrentTracesMatchSerialOnes) {
    World world;
    std::string error;
    ASSERT_TRUE(world.Load(MapPath("oa_dm1"), &error)) << error;
    world.AddEntity({0, 0, 0}, {64, 64, 64}, 5);
    world.AddEntity({100, 0, 0}, {164, 64, 64}, 0);
    qmcol::Vec3 lo, hi;
    ASSERT_TRUE(world.Bounds(&lo, &hi));
    std::mt19937 random(21);
    auto u = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(random); };
    std::vector<TraceQuery> queries;
    for (int k = 0; k < 4000; ++k) {
        const qmcol::Vec3 s{u(lo.x, hi.x), u(lo.y, hi.y), u(lo.z, hi.z)};
        if (k % 3 == 0)
            queries.push_back(Line(s, V(s.x, s.y, s.z - 9999.9f)));
        else if (k % 3 == 1)
            queries.push_back(Line(s, V(s.x + u(-64, 64), s.y + u(-64, 64), s.z + u(-64, 64))));
        else
            queries.push_back(Hull(s, V(s.x + u(-64, 64), s.y + u(-64, 64), s.z), V(-16, -16, 0), V(16, 16, 72)));
    }
    auto filter = [](void*, int, int group, uint32_t) { return group != 5; };
    std::vector<TraceHit> expected(queries.size());
    for (std::size_t i = 0; i < queries.size(); ++i) world.Trace(queries[i], filter, nullptr, &expected[i]);

    std::atomic<int> mismatches{0};
    auto work = [&](int offset) {
        for (int round = 0; round < 3; ++round) {
            for (std::size_t j = 0; j < queries.size(); ++j) {
                const std::size_t i = (j + static_cast<std::size_t>(offset) * 997) % queries.size();
                TraceHit hit;
                world.Trace(queries[i], filter, nullptr, &hit);
                if (!SameHit(hit, expected[i])) mismatches.fetch_add(1);
            }
        }
    };
    std::vector<std::thread> workers;
    for (int t = 1; t <= 4; ++t) workers.emplace_back(work, t);
    work(0);
    for (std::thread& t : workers) t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
