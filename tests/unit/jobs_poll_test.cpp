// nav.Poll when no job has ended: one status read per record, nothing
// allocated, neither from the engine allocator nor from the heap, and the
// host never asked for anything (the poll runs with no script state at all).
#include <gtest/gtest.h>

#include <atomic>

#include "base/base_host.h"
#include "jobs/jobs.h"
#include "binding/jobs_script.h"
#include "../support/heap_hooks.h"
#include "../support/pool_calls.h"

namespace {


TEST(Poll, AllocatesNothingWhileNoJobHasEnded) {
    ThreadPool* pool = CreateThreadPool();
    PoolStartParams params{};
    params.threadCount = 1;
    ASSERT_TRUE(StartPool(pool, &params));
    std::atomic<bool> release{false};
    PoolJob* blocker = FileHeldJobs(pool, &release, 1000);
    const int64_t engineBefore = GetAllocatorStats().totalAllocations;
    const long heapBefore = HeapAllocationCount();
    for (int i = 0; i < 100; ++i) NavLib_Poll(nullptr);
    EXPECT_EQ(GetAllocatorStats().totalAllocations - engineBefore, 0);
    EXPECT_EQ(HeapAllocationCount() - heapBefore, 0);
    EXPECT_EQ(g_jobList.Count(), 1000u) << "nothing delivered";

    release = true;
    StopPool(pool, -1);
    for (JobInfo_t* info : g_jobList) {
        // Run once released, or dropped by the stop: ended either way.
        const int32_t status = JobStatus(info->job);
        EXPECT_TRUE(status == JOB_STATUS_DONE || status == JOB_STATUS_ABORTED);
        ReleaseJob(info->job);
        delete info;
    }
    g_jobList.RemoveAll();
    ReleaseJob(blocker);
    DestroyThreadPool(pool);
}

}  // namespace
