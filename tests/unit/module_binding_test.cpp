// The binding edge: a C++ exception leaving a script function becomes a
// script error (the host has no catch of its own), script errors raised by
// the host pass through untouched, and running out of memory in a method or
// a job leaves the Nav usable.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <string>

#include "../support/test_services.h"
#include "../support/engine_world.h"
#include "../support/heap_hooks.h"
#include "../support/pool_calls.h"
#include "../support/script_state.h"
#include "generation/generation.h"
#include "graph/nav.h"
#include "binding/queued_jobs.h"
#include "jobs/jobs.h"

namespace {

int ThrowsOutOfMemory(ScriptState*) { throw std::bad_alloc(); }
int ThrowsRuntimeError(ScriptState*) { throw std::runtime_error("the world is flat"); }
int RequiresANumber(ScriptState* state) {
    HostOf(state)->RequireArgType(1, TYPE_NUMBER);
    HostOf(state)->PushNumber(1);
    return 1;
}

int ArmFailure(ScriptState*) {
    FailHeapAllocation(1);
    return 0;
}

// failNthHeapAllocation(n): the nth heap allocation from now throws;
// heapAllocations(): how many the program has made; generating(nav): the
// Nav's flag, which scripts cannot read.
int ArmFailureAt(ScriptState* state) {
    FailHeapAllocation(static_cast<long>(HostOf(state)->ArgNumber(1)));
    return 0;
}
int CountHeapAllocations(ScriptState* state) {
    HostOf(state)->PushNumber(static_cast<float>(HeapAllocationCount()));
    return 1;
}
int NavGenerating(ScriptState* state) {
    HostOf(state)->PushBool(ArgNav(state)->generating);
    return 1;
}

const Entry kFaults[] = {
    {"OutOfMemory", GuardedCall<ThrowsOutOfMemory>},
    {"RuntimeError", GuardedCall<ThrowsRuntimeError>},
    {"RequiresANumber", GuardedCall<RequiresANumber>},
};

class Binding : public ScriptStateTest {
protected:
    void SetUp() override {
        ScriptStateTest::SetUp();
        SetTable("faults", kFaults, std::size(kFaults));
    }
};

TEST_F(Binding, ExceptionsBecomeScriptErrorsAndHostErrorsPassThrough) {
    EXPECT_EQ(Run(R"lua(
        local ok, err = pcall(faults.OutOfMemory)
        eq(ok, false, "raised")
        eq(err, "out of memory", "message")
        ok, err = pcall(faults.RuntimeError)
        eq(err, "the world is flat", "what() of a standard exception")
        ok, err = pcall(faults.RequiresANumber, "x")
        eq(ok, false, "type check")
        eq(err:find("bad argument #1", 1, true) ~= nil, true, "the host's own error: " .. err)
        eq(faults.RequiresANumber(3), 1, "a call that succeeds")
    )lua"),
              "");
}

TEST_F(Binding, MethodRunningOutOfMemoryLeavesTheNavUsable) {
    const Entry arm[] = {{"failNextHeapAllocation", ArmFailure}};
    SetTable("heap", arm, 1);
    EXPECT_EQ(Run(R"lua(
        local grid = nav.Create(32)
        grid:CreateNode(Vector(0, 0, 0), up)
        grid:CreateNode(Vector(64, 0, 0), up)
        heap.failNextHeapAllocation()
        local ok, err = pcall(grid.GetNodes, grid)
        eq(ok, false, "GetNodes without memory")
        eq(err, "out of memory", "message")
        eq(grid:GetNodeTotal(), 2, "the Nav's lock was given back")
        eq(#grid:GetNodes(), 2, "and the method works again")
    )lua"),
              "");
}

// Generate and Regenerate refused memory for their job before anything is
// queued: every refusal raises "out of memory" and leaves the Nav free to
// generate (no callback is owed, none was promised), at whichever of the
// job's allocations it falls.
TEST_F(Binding, AJobRefusedMemoryRaisesAndLeavesTheNavFree) {
    const Entry probes[] = {{"failNthHeapAllocation", ArmFailureAt},
                            {"heapAllocations", CountHeapAllocations},
                            {"generating", NavGenerating}};
    SetTable("heap", probes, std::size(probes));
    EXPECT_EQ(Run(R"lua(
        for _, call in ipairs({
            function(g) g:Generate(function() end) end,
            function(g) g:Regenerate(Vector(-64, -64, -64), Vector(64, 64, 64), function() end) end,
        }) do
            -- How many heap allocations a call that succeeds makes (the script
            -- state has no pool: the job is not taken and the Nav keeps the
            -- run's resets).
            local counted = nav.Create(32)
            local before = heap.heapAllocations()
            call(counted)
            local allocations = heap.heapAllocations() - before
            eq(allocations >= 2, true, "the record and the pool call: " .. allocations)
            for n = 1, allocations do
                local grid = nav.Create(32)
                heap.failNthHeapAllocation(n)
                local ok, err = pcall(call, grid)
                heap.failNthHeapAllocation(0)
                eq(ok, false, "refusal " .. n .. " raises")
                eq(err:find("out of memory", 1, true) ~= nil, true, "refusal " .. n .. ": " .. tostring(err))
                eq(heap.generating(grid), false, "refusal " .. n .. " leaves the Nav free")
            end
        end
    )lua"),
              "");
}

TEST(Generation, RunningOutOfMemoryEndsTheRunAndPassesTheExceptionOn) {
    EngineWorld engine(0);
    ASSERT_TRUE(engine.Ready()) << engine.Error();
    engine.world.AddBox({-100, -100, -16}, {100, 100, 0});
    Nav* nav = ConstructNav(32, TestServices());
    AddWalkableSeed(nav, Vector(0, 0, 0), Vector(0, 0, 1));
    // A full run first, to know how many heap allocations one makes; the
    // failing run then fails in the middle of them.
    StartGenerationRun(nav);
    const long before = HeapAllocationCount();
    RunGeneration(nav, nullptr);
    const long allocations = HeapAllocationCount() - before;
    ASSERT_GE(allocations, 1);
    StartGenerationRun(nav);
    FailHeapAllocation(allocations / 2 + 1);
    EXPECT_THROW(RunGeneration(nav, nullptr), std::bad_alloc);
    FailHeapAllocation(0);
    EXPECT_FALSE(nav->generating);
    EXPECT_FALSE(nav->generated);
    StartGenerationRun(nav);
    RunGeneration(nav, nullptr);
    EXPECT_TRUE(nav->generated);
    EXPECT_EQ(nav->nodes.Count(), 49u);
    FreeNav(nav);
}

// A generation job whose run runs out of memory on a worker: the job ends
// as any other, nothing reaches the pool, and the Nav may be generated again.
TEST(GenerationJob, RunningOutOfMemoryOnAWorkerEndsTheJob) {
    EngineWorld engine(1);
    ASSERT_TRUE(engine.Ready()) << engine.Error();
    engine.world.AddBox({-100, -100, -16}, {100, 100, 0});
    Nav* nav = ConstructNav(32, TestServices());
    AddWalkableSeed(nav, Vector(0, 0, 0), Vector(0, 0, 1));
    // The single worker is held, so that the job waits until the failure is armed.
    std::atomic<bool> release{false};
    PoolJob* blocker = nullptr;
    QueueCall(engine.Pool(), new BlockingCall(&release), &blocker, nullptr, JOB_FLAG_TAKE_CALL);
    StartGenerationRun(nav);
    std::atomic<bool> abort{false};
    PoolJob* job = QueueGenerationJob(nav, &abort);
    ASSERT_NE(job, nullptr);
    testing::internal::CaptureStdout();
    FailHeapAllocation(20);  // past the look-ahead's own set-up, into the steps
    release = true;
    while (JobStatus(job) == JOB_STATUS_QUEUED || JobStatus(job) == JOB_STATUS_RUNNING) {
    }
    FailHeapAllocation(0);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(JobStatus(job), JOB_STATUS_DONE);
    // One console line says why; the job's callback still follows.
    EXPECT_NE(console.find("Generate: out of memory, the job ends as failed\n"), std::string::npos) << console;
    EXPECT_FALSE(nav->generating);
    EXPECT_FALSE(nav->generated);
    ReleaseJob(job);
    ReleaseJob(blocker);
    StartGenerationRun(nav);
    RunGeneration(nav, nullptr);
    EXPECT_TRUE(nav->generated);
    EXPECT_EQ(nav->nodes.Count(), 49u);
    FreeNav(nav);
}

}  // namespace
