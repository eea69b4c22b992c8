// The end of a generation run: once a thread waiting for the Nav sees the
// run ended, nothing traces for it any more (its look-ahead's workers have
// stopped), so a script may change the world or close the module from then
// on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../support/test_services.h"
#include "../support/engine_world.h"
#include "generation/generation.h"
#include "graph/nav.h"
#include "graph/nav_lock.h"

namespace {

// The engine's trace service, counting the traces under way and made.
class CountingTrace final : public IEngineTrace {
public:
    explicit CountingTrace(IEngineTrace* inner) : inner_(inner) {}
    void CastRay(const TraceRayDesc& ray, uint32_t mask, ITraceFilter* filter, TraceResult* result) override {
        running.fetch_add(1, std::memory_order_seq_cst);
        inner_->CastRay(ray, mask, filter, result);
        made.fetch_add(1, std::memory_order_seq_cst);
        running.fetch_sub(1, std::memory_order_seq_cst);
    }
    ICollideable* GetCollideable(IHandleEntity* entity) override { return inner_->GetCollideable(entity); }

    std::atomic<int> running{0};
    std::atomic<long> made{0};

private:
    IEngineTrace* inner_;
};

TEST(GenerationEnd, NothingTracesOnceAWaitingThreadSeesTheRunEnded) {
    EngineWorld engine;
    ASSERT_TRUE(engine.Ready()) << engine.Error();
    engine.world.LoadDefaultArena();
    CountingTrace counting(TestServices().traceContext->engineTrace);
    IEngineTrace* const real = TestServices().traceContext->engineTrace;
    TestServices().traceContext->engineTrace = &counting;

    // Several runs, as the window, if there is one, is a matter of timing.
    for (int run = 0; run < 8; ++run) {
        Nav* nav = ConstructNav(48 + 16 * (run % 2), TestServices());
        nav->diagonal = true;
        nav->numDirections = 8;
        for (const Vector& seed : DeathmatchSpawns(engine.world)) AddWalkableSeed(nav, Vector(seed.x, seed.y, 0.1f), Vector(0, 0, 1));
        StartGenerationRun(nav);
        std::thread generating([nav] { RunGeneration(nav, nullptr); });
        int runningAtEnd = -1;
        long madeAtEnd = -1;
        for (bool ended = false; !ended;) {
            {
                // Waits as a script method does, taking the Nav between steps.
                NavLock lock(nav);
                if (nav->generated) {
                    ended = true;
                    runningAtEnd = counting.running.load();
                    madeAtEnd = counting.made.load();
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        generating.join();
        EXPECT_EQ(runningAtEnd, 0) << "run " << run << ": traces under way when the run was seen ended";
        EXPECT_EQ(counting.made.load(), madeAtEnd) << "run " << run << ": traces made after the run was seen ended";
        EXPECT_GT(nav->nodes.Count(), 500u);
        FreeNav(nav);
    }
    TestServices().traceContext->engineTrace = real;
}

}  // namespace
