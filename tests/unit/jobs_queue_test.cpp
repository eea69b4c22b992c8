// Queueing a job on a Nav that has no thread pool (a C++ caller's Nav; the
// module's own always have one): nothing is queued, and everything made for
// the job is given back at once. The C heap's bytes in use show it in a plain
// build; under AddressSanitizer, whose allocator the C library's figures do
// not see, LeakSanitizer checks the same at exit.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstddef>

#include "../support/test_services.h"
#include "graph/nav.h"
#include "jobs/jobs.h"
#include "binding/jobs_script.h"
#include "binding/queued_jobs.h"
#include "../support/heap_hooks.h"

#if defined(__SANITIZE_ADDRESS__)
#define QM_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QM_TEST_ASAN 1
#endif
#endif

namespace {

std::size_t HeapBytesInUse() { return mallinfo2().uordblks; }

constexpr int kJobs = 20000;

/// Runs `queue` kJobs times; each must allocate (the job's call) and return
/// no handle, and the heap must end where it began.
template <typename Queue>
void ExpectNothingKept(Queue queue) {
    const std::size_t bytesBefore = HeapBytesInUse();
    for (int i = 0; i < kJobs; ++i) {
        const long allocationsBefore = HeapAllocationCount();
        EXPECT_EQ(queue(), nullptr);
        ASSERT_GT(HeapAllocationCount(), allocationsBefore) << "the job's call was made";
    }
#ifndef QM_TEST_ASAN
    // Each call kept would be tens of bytes: 20000 of them, hundreds of
    // kilobytes. A little slack for the C library's own bookkeeping.
    EXPECT_LT(HeapBytesInUse(), bytesBefore + 16 * 1024) << "what the jobs took is given back";
#else
    (void)bytesBefore;
#endif
}

struct PoolessNav {
    Nav* nav = ConstructNav(32, TestServices());
    PoolessNav() {
        nav->threadPool = nullptr;
        nav->startNode = ConstructNode(Vector(0, 0, 0), Vector(0, 0, 1), nullptr);
        AppendNode(nav, nav->startNode);
        nav->endNode = ConstructNode(Vector(32, 0, 0), Vector(0, 0, 1), nullptr);
        AppendNode(nav, nav->endNode);
    }
    ~PoolessNav() { FreeNav(nav); }
    PoolessNav(const PoolessNav&) = delete;
    PoolessNav& operator=(const PoolessNav&) = delete;
};

TEST(QueueWithoutPool, PathRequestIsNotTakenAndMakesNothing) {
    PoolessNav grid;
    PathJob info;
    const long allocationsBefore = HeapAllocationCount();
    for (int i = 0; i < kJobs; ++i) EXPECT_EQ(QueuePathJob(grid.nav, &info), RequestQueued::kNo);
    EXPECT_EQ(HeapAllocationCount(), allocationsBefore) << "a request needs no call of its own";
    EXPECT_FALSE(info.result.found);
    EXPECT_EQ(info.result.path.Count(), 0u);
}

// A pool that takes no jobs (never started): the drainer made for the
// request is given back, the request is taken back out, and nothing runs.
TEST(QueueWithoutPool, RequestOnAPoolThatTakesNothingGivesBackItsDrainer) {
    PoolessNav grid;
    ThreadPool* pool = CreateThreadPool();
    grid.nav->threadPool = pool;
    PathJob info;
    ExpectNothingKept([&]() -> PoolJob* {
        info.requestStatus.store(JOB_STATUS_UNQUEUED);
        EXPECT_EQ(QueuePathJob(grid.nav, &info), RequestQueued::kNo);
        EXPECT_EQ(info.nextQueued, nullptr) << "not left linked on the queue";
        return nullptr;
    });
    EXPECT_FALSE(info.result.found);
    // The queue holds nothing: a later request on a started pool runs alone.
    grid.nav->threadPool = nullptr;
    DestroyThreadPool(pool);
}

TEST(QueueWithoutPool, GenerationJobGivesBackItsCall) {
    PoolessNav grid;
    std::atomic<bool> abort{false};
    ExpectNothingKept([&] { return QueueGenerationJob(grid.nav, &abort); });
    EXPECT_EQ(grid.nav->nodes.Count(), 2u) << "nothing ran";
}

TEST(QueueWithoutPool, FilingWithoutHandleFreesTheRecord) {
    PoolessNav grid;
    const std::size_t listed = g_jobList.Count();
    const std::size_t bytesBefore = HeapBytesInUse();
    for (int i = 0; i < kJobs; ++i) {
        auto* info = new PathJob();
        // Not taken: the record is freed before the script state is used.
        TrackJob(nullptr, info, QueuePathJob(grid.nav, info), 2);
    }
    EXPECT_EQ(g_jobList.Count(), listed) << "nothing joins the job list";
#ifndef QM_TEST_ASAN
    EXPECT_LT(HeapBytesInUse(), bytesBefore + 16 * 1024) << "records and calls are given back";
#else
    (void)bytesBefore;
#endif
}

}  // namespace
