// Concurrent traces: four workers and the calling thread trace one world at
// once and each gets exactly what a lone trace gets; and the world changes
// under running traces (every kind of edit) without a trace ever seeing it
// half-changed.
#include <atomic>
#include <set>
#include <thread>

#include "collision_test_util.h"
#include "read_mostly_lock.h"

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

// Four threads trace down through a column while the calling thread edits
// the world round after round, with every kind of edit. A trace sees the
// world before or after an edit, so each ends on one of the surfaces that
// can be there (the floor, a box on it, a brush, an entity, a map's ground),
// or on none; a half-changed world gives other fractions,
// reads freed memory or crashes.
TEST(Threads, EditsWhileTracingShowWholeWorlds) {
    const std::vector<uint8_t> map = ArchiveMember("maps/oa_dm1.bsp");
    ASSERT_FALSE(map.empty());
    World world;
    auto addFloor = [&] { world.AddBox({-64, -64, -16}, {64, 64, 0}); };
    addFloor();
    // The column's start points, and what a trace down from each can end on
    // in any of the worlds the editor makes.
    std::vector<qmcol::Vec3> starts;
    for (int i = 0; i < 16; ++i) starts.push_back(V(-56.0f + 7.0f * i, 8.0f, 100.0f));
    std::vector<std::set<float>> legal(starts.size());
    auto record = [&](std::size_t i) {
        TraceHit hit;
        world.Trace(Line(starts[i], V(starts[i].x, starts[i].y, -100.0f)), nullptr, nullptr, &hit);
        legal[i].insert(hit.fraction);
    };
    auto everyWorld = [&](auto&& visit) {
        world.Clear();
        visit();  // empty
        addFloor();
        visit();
        world.AddBox({-32, -32, 0}, {32, 32, 40});
        visit();
        const std::vector<qmcol::Plane> wedge = {{{0, 0, -1}, 0},  {{-1, 0, 0}, 60}, {{1, 0, 0}, 60},
                                                 {{0, -1, 0}, 60}, {{0, 1, 0}, 60},  {{0.6f, 0, 0.8f}, 30}};
        world.AddBrush(wedge);
        visit();
        world.AddEntity({-60, -60, 0}, {60, 60, 64}, 0);
        visit();
        std::string error;
        world.LoadFromMemory(map.data(), map.size(), "oa_dm1", &error);
        visit();
    };
    everyWorld([&] {
        for (std::size_t i = 0; i < starts.size(); ++i) record(i);
    });

    std::atomic<bool> done{false};
    std::atomic<long> traces{0}, unexpected{0};
    auto trace = [&](int offset) {
        for (std::size_t k = static_cast<std::size_t>(offset); !done.load(std::memory_order_relaxed); ++k) {
            const std::size_t i = k % starts.size();
            TraceHit hit;
            world.Trace(Line(starts[i], V(starts[i].x, starts[i].y, -100.0f)), nullptr, nullptr, &hit);
            if (!legal[i].count(hit.fraction)) unexpected.fetch_add(1);
            traces.fetch_add(1, std::memory_order_relaxed);
        }
    };
    std::vector<std::thread> tracers;
    for (int t = 0; t < 4; ++t) tracers.emplace_back(trace, t * 5);
    for (int round = 0; round < 20; ++round) everyWorld([] { std::this_thread::yield(); });
    done = true;
    for (std::thread& t : tracers) t.join();
    EXPECT_EQ(unexpected.load(), 0) << "of " << traces.load() << " traces";
    EXPECT_GT(traces.load(), 0);
    // The edits still make what they make alone.
    world.Clear();
    addFloor();
    world.AddBox({-32, -32, 0}, {32, 32, 40});
    TraceHit hit;
    world.Trace(Line(V(0, 0, 100), V(0, 0, -100)), nullptr, nullptr, &hit);
    EXPECT_NEAR(hit.fraction, 0.3f, 1e-3f);  // the box top, z 40
}

// The lock itself: readers check two plain fields that a writer changes
// together; a reader beside a writer would see them differ (and be a data
// race for the thread sanitizer). Readers nest reads, as a trace whose filter
// reads the world again does, while writers wait: that must not deadlock.
TEST(ReadMostlyLock, WritersNeverRunBesideReaders) {
    qmcol::detail::ReadMostlyLock lock;
    long first = 0, second = 0;  // plain on purpose: the lock guards them
    std::atomic<bool> done{false};
    std::atomic<long> reads{0}, torn{0};
    auto read = [&] {
        while (!done.load(std::memory_order_relaxed)) {
            const qmcol::detail::SharedReadGuard outer(lock);
            const long a = first;
            {
                const qmcol::detail::SharedReadGuard inner(lock);
                if (second != a) torn.fetch_add(1);
            }
            if (second != a) torn.fetch_add(1);
            reads.fetch_add(1, std::memory_order_relaxed);
        }
    };
    // More readers than the lock has slots of their own, so that the shared
    // counter is used too.
    std::vector<std::thread> readers;
    for (int t = 0; t < 66; ++t) readers.emplace_back(read);
    for (int k = 0; k < 100; ++k) {
        const qmcol::detail::WriteGuard guard(lock);
        ++first;
        std::this_thread::yield();
        second = first;
    }
    done = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(first, 100);
    EXPECT_EQ(second, 100);
}

}  // namespace
