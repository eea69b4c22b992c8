// The base library's worker pool: reference-counted calls, status words,
// stopping with running and queued jobs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/base_host.h"

namespace {

// Each instance counts itself in alive_ from construction to destruction and in runs_ once Run has
// finished, so a test can tell a call that ran from one that was only dropped. Both counters
// belong to the test and must outlive the last reference.
class CountingCall final : public IRefCountedCall {
public:
    CountingCall(std::atomic<int>* runs, std::atomic<int>* alive, int sleepMs = 0)
        : runs_(runs), alive_(alive), sleepMs_(sleepMs) {
        alive_->fetch_add(1);
    }
    void AddRef() override { refs_.fetch_add(1); }
    void Release() override {
        // fetch_sub returns the count before the subtraction, so 1 means this was the last
        // reference.
        if (refs_.fetch_sub(1) == 1) delete this;
    }
    void Run() override {
        if (sleepMs_) std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs_));
        runs_->fetch_add(1);
    }

private:
    ~CountingCall() { alive_->fetch_sub(1); }
    // Starts with the creator's reference, which the tests never release themselves but leave to
    // QueueCall.
    std::atomic<int> refs_{1};
    std::atomic<int>* runs_;
    std::atomic<int>* alive_;
    int sleepMs_;
};

PoolStartParams FourWorkers() {
    PoolStartParams params{};
    params.threadCount = 4;
    params.distributionMode = 2;
    params.priority = -32768;
    return params;
}

// Any value other than these three counts as ended, so callers still check which end it was.
bool Ended(int32_t status) { return status != 1 && status != 2 && status != 4; }

}  // namespace

TEST(ThreadPool, RunsEveryCallOnceAndReportsItsEnd) {
    ThreadPool* pool = CreateThreadPool();
    const PoolStartParams params = FourWorkers();
    ASSERT_TRUE(StartPool(pool, &params));
    std::atomic<int> runs{0}, alive{0};
    std::vector<PoolJob*> jobs(200);
    // Looping by reference lets QueueCall write each handle into the vector itself.
    for (PoolJob*& job : jobs) QueueCall(pool, new CountingCall(&runs, &alive), &job, nullptr, JOB_FLAG_TAKE_CALL);
    for (PoolJob* job : jobs) {
        ASSERT_NE(job, nullptr);
        while (!Ended(JobStatus(job))) std::this_thread::yield();
        EXPECT_EQ(JobStatus(job), JOB_STATUS_DONE);
        ReleaseJob(job);
    }
    EXPECT_EQ(runs.load(), 200);
    EXPECT_EQ(alive.load(), 0);  // the pool released every call
    StopPool(pool, -1);
    DestroyThreadPool(pool);
}

TEST(ThreadPool, StopWaitsForRunningCallsAndDropsQueuedOnes) {
    ThreadPool* pool = CreateThreadPool();
    const PoolStartParams params = FourWorkers();
    ASSERT_TRUE(StartPool(pool, &params));
    std::atomic<int> runs{0}, alive{0};
    std::vector<PoolJob*> jobs(12);
    for (PoolJob*& job : jobs) QueueCall(pool, new CountingCall(&runs, &alive, 100), &job, nullptr, 8);
    // Twelve calls of 100 ms on four workers: after 30 ms four are asleep in Run and eight still
    // wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // four are running now
    StopPool(pool, -1);
    int done = 0, aborted = 0;
    for (PoolJob* job : jobs) {
        // Read without polling, since every job must have ended by the time StopPool returns.
        const int32_t status = JobStatus(job);
        EXPECT_TRUE(Ended(status));
        done += status == JOB_STATUS_DONE;
        aborted += status == JOB_STATUS_ABORTED;
        ReleaseJob(job);
    }
    EXPECT_EQ(done, runs.load());
    EXPECT_GE(done, 4);  // the running ones finished
    EXPECT_EQ(done + aborted, 12);
    // Dropped calls count here too: they never ran but must still be released.
    EXPECT_EQ(alive.load(), 0);
    DestroyThreadPool(pool);
}

TEST(ThreadPool, FailedStartIsReleasedAndTakesNoJobs) {
    const int before = LivePoolCount();
    SetPoolStartFailure(true);
    ThreadPool* pool = CreateThreadPool();
    const PoolStartParams params = FourWorkers();
    EXPECT_FALSE(StartPool(pool, &params));
    // Reached even when the expectation above fails, so the forced failure does not leak into
    // later tests.
    SetPoolStartFailure(false);
    std::atomic<int> runs{0}, alive{0};
    // A non-null marker, never dereferenced, shows that QueueCall itself writes the null.
    PoolJob* job = reinterpret_cast<PoolJob*>(1);
    QueueCall(pool, new CountingCall(&runs, &alive), &job, nullptr, 8);
    EXPECT_EQ(job, nullptr);
    EXPECT_EQ(alive.load(), 0);
    ReleasePool(pool);
    EXPECT_EQ(LivePoolCount(), before);
}
