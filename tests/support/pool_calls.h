// Calls for the thread pool that tests and benchmarks use to hold jobs back:
// one that keeps its worker busy until released, so that the jobs queued
// behind it stay queued, and one that does nothing.
#pragma once

#include <atomic>

#include "engine/base.h"
#include "jobs/jobs.h"

class BlockingCall final : public IRefCountedCall {
public:
    explicit BlockingCall(std::atomic<bool>* release) : release_(release) {}
    void AddRef() override {}
    void Release() override { delete this; }
    void Run() override {
        while (!release_->load()) {
        }
    }

private:
    std::atomic<bool>* release_;
};

class NoCall final : public IRefCountedCall {
public:
    void AddRef() override {}
    void Release() override { delete this; }
    void Run() override {}
};

/// Holds the pool's one worker with a BlockingCall and files `count` job
/// records whose jobs wait behind it, so that none of them ends before
/// `*release` is set. Returns the blocker's handle.
inline PoolJob* FileHeldJobs(ThreadPool* pool, std::atomic<bool>* release, int count) {
    PoolJob* blocker = nullptr;
    QueueCall(pool, new BlockingCall(release), &blocker, nullptr, JOB_FLAG_TAKE_CALL);
    for (int i = 0; i < count; ++i) {
        auto* info = new JobInfo_t();
        QueueCall(pool, new NoCall(), &info->job, nullptr, JOB_FLAG_TAKE_CALL);
        g_jobList.AddToTail(info);
    }
    return blocker;
}
