// The worker thread pool. Jobs are reference-counted handles over a
// reference-counted call: the queue holds one reference to the handle, the
// submitter another. A worker runs the call, releases it, and then publishes
// the end of the job through the status word with release ordering, so that
// everything the call wrote is visible to whoever reads the status as ended.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "base_host.h"

struct PoolJob {
    std::atomic<int32_t> status{JOB_STATUS_UNQUEUED};
    std::atomic<int32_t> refs{1};
    IRefCountedCall* call = nullptr;

    void AddRef() { refs.fetch_add(1, std::memory_order_relaxed); }
    void Release() {
        if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
};

struct ThreadPool {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<PoolJob*> queue;
    std::vector<std::thread> workers;
    bool started = false;
    bool stopping = false;
};

namespace {

std::atomic<bool> g_failStart{false};
std::atomic<int> g_livePools{0};

void WorkerLoop(ThreadPool* pool) {
    for (;;) {
        PoolJob* job;
        {
            std::unique_lock<std::mutex> lock(pool->mutex);
            pool->wake.wait(lock, [pool] { return pool->stopping || !pool->queue.empty(); });
            if (pool->queue.empty()) return;  // stopping and nothing left that was taken
            job = pool->queue.front();
            pool->queue.pop_front();
            job->status.store(JOB_STATUS_RUNNING, std::memory_order_relaxed);
        }
        IRefCountedCall* call = job->call;
        job->call = nullptr;
        call->Run();
        call->Release();
        job->status.store(JOB_STATUS_DONE, std::memory_order_release);
        job->Release();
    }
}

}  // namespace

void SetPoolStartFailure(bool fail) { g_failStart = fail; }
int LivePoolCount() { return g_livePools.load(); }

ThreadPool* CreateThreadPool() {
    g_livePools.fetch_add(1);
    return new ThreadPool();
}

bool StartPool(ThreadPool* pool, const PoolStartParams* params) {
    if (!pool || !params || g_failStart.load() || pool->started) return false;
    // Distribution mode, stack size and priority have no meaning for this
    // pool; the thread count is honoured (at least one worker).
    const int count = params->threadCount > 0 ? params->threadCount : 1;
    try {
        for (int i = 0; i < count; ++i) pool->workers.emplace_back(WorkerLoop, pool);
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(pool->mutex);
            pool->stopping = true;
        }
        pool->wake.notify_all();
        for (auto& t : pool->workers) t.join();
        pool->workers.clear();
        return false;
    }
    pool->started = true;
    return true;
}

void ReleasePool(ThreadPool* pool) {
    if (!pool) return;
    StopPool(pool, -1);
    g_livePools.fetch_sub(1);
    delete pool;
}

int32_t QueueCall(ThreadPool* pool, IRefCountedCall* call, PoolJob** jobOut, const char*, uint32_t) {
    if (jobOut) *jobOut = nullptr;
    if (!pool || !call) return JOB_STATUS_ABORTED;
    std::unique_lock<std::mutex> lock(pool->mutex);
    if (!pool->started || pool->stopping) {
        lock.unlock();
        call->Release();  // the pool was handed the call's only reference
        return JOB_STATUS_ABORTED;
    }
    auto* job = new PoolJob();
    job->call = call;
    if (jobOut) {
        job->AddRef();  // the submitter's reference
        *jobOut = job;
    }
    job->status.store(JOB_STATUS_QUEUED, std::memory_order_relaxed);
    pool->queue.push_back(job);
    lock.unlock();
    pool->wake.notify_one();
    return JOB_STATUS_QUEUED;
}

int32_t JobStatus(PoolJob* job) { return job ? job->status.load(std::memory_order_acquire) : JOB_STATUS_DONE; }

void ReleaseJob(PoolJob* job) {
    if (job) job->Release();
}

void StopPool(ThreadPool* pool, int32_t /*timeoutMs*/) {
    if (!pool) return;
    std::deque<PoolJob*> dropped;
    {
        std::lock_guard<std::mutex> lock(pool->mutex);
        pool->stopping = true;
        dropped.swap(pool->queue);
    }
    pool->wake.notify_all();
    for (PoolJob* job : dropped) {
        job->call->Release();
        job->call = nullptr;
        job->status.store(JOB_STATUS_ABORTED, std::memory_order_release);
        job->Release();
    }
    // A running call cannot be interrupted safely, so every timeout waits for
    // the running calls to return; callers stop them through their own flags.
    for (auto& t : pool->workers) t.join();
    pool->workers.clear();
    pool->started = false;
}

void DestroyThreadPool(ThreadPool* pool) {
    if (!pool) return;
    StopPool(pool, -1);
    g_livePools.fetch_sub(1);
    delete pool;
}
