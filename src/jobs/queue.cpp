// Handing calls to a thread pool. A pool call is a reference-counted call of
// its own; a request is a record on the queue of its pool, run by a few pool
// calls that drain it. Neither knows what it runs: the submitter gives the
// function and everything it reads, and the call reports through its own
// state, never by throwing: a worker has nobody to catch for it.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "jobs/jobs.h"

void ReportFailedJob(const char* job, const char* why) noexcept {
    char text[192];
    if (why) std::snprintf(text, sizeof text, "%s: %s, the job ends as failed\n", job, why);
    else std::snprintf(text, sizeof text, "%s: the job ends as failed\n", job);
    Msg(text);
}

void ReportFailedJob(const char* job) noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        ReportFailedJob(job, "out of memory");
    } catch (const std::exception& e) {
        ReportFailedJob(job, e.what());
    } catch (...) {
        ReportFailedJob(job, nullptr);
    }
}

namespace {

constexpr uint32_t kQueueFlags = JOB_FLAG_TAKE_CALL;

/// The count starts at 1, the reference the pool is handed.
class RefCountedCall : public IRefCountedCall {
public:
    void AddRef() override { refs_.fetch_add(1, std::memory_order_relaxed); }
    void Release() override {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

protected:
    virtual ~RefCountedCall() = default;

private:
    std::atomic<int32_t> refs_{1};
};

class FunctionCall final : public RefCountedCall {
public:
    explicit FunctionCall(std::function<void()> run) : run_(std::move(run)) {}
    void Run() override {
        try {
            run_();
        } catch (...) {
            // The call reports through its own state; nobody here to catch.
        }
    }

private:
    std::function<void()> run_;
};

/// Runs one request on the calling worker. Its call reports through the
/// record; should it throw all the same, the request still ends.
void RunRequest(JobInfo_t* info) {
    try {
        info->run(info);
    } catch (...) {
        // Nobody here to catch for it: the record holds what the call left.
    }
}

// The requests of one pool, in the order they were asked for, and the
// pool calls draining them. A request costs its submitter a lock and a link
// rather than a pool call with a wake-up of its own: a drainer is queued
// only when fewer run than there are requests waiting (and never more than
// the limit), and each runs requests until the queue is empty.
struct RequestQueue {
    ThreadPool* pool = nullptr;
    JobInfo_t* head = nullptr;
    JobInfo_t* tail = nullptr;
    std::size_t waiting = 0;
    /// `waiting`, for a lingering drainer to watch without the lock.
    std::atomic<std::size_t> waitingHint{0};
    int drainers = 0;
};

// One lock for every queue and the list of them: the work under it is a
// few pointer moves.
std::mutex g_requestLock;
std::vector<std::unique_ptr<RequestQueue>> g_requestQueues;
std::atomic<int> g_drainerLimit{4};

/// A drainer hands its worker back to the pool after this many requests
/// when more are waiting, queueing its successor behind whatever else the
/// pool was given meanwhile (a generation run, its helpers), so that a
/// stream of requests does not hold every worker for as long as it lasts.
constexpr int kRequestsPerTurn = 64;

bool Idle(const RequestQueue& queue) { return queue.drainers == 0 && !queue.head; }

/// The queue of `pool`, made on first use; under g_requestLock. A drainer
/// holds on to its queue, so a queue is handed to another pool only when
/// idle (no drainer, nothing waiting): there are never more queues than
/// pools busy at once (a server makes a new pool on every map change).
RequestQueue* QueueOf(ThreadPool* pool) {
    for (auto& queue : g_requestQueues)
        if (queue->pool == pool) return queue.get();
    for (auto& queue : g_requestQueues) {
        if (Idle(*queue)) {
            queue->pool = pool;
            return queue.get();
        }
    }
    g_requestQueues.push_back(std::make_unique<RequestQueue>());
    g_requestQueues.back()->pool = pool;
    return g_requestQueues.back().get();
}

/// Takes every waiting request of `queue` out, ending each as dropped;
/// under g_requestLock.
void DropWaiting(RequestQueue* queue) {
    for (JobInfo_t* info = queue->head; info;) {
        JobInfo_t* next = info->nextQueued;
        info->nextQueued = nullptr;
        info->requestStatus.store(JOB_STATUS_ABORTED, std::memory_order_release);
        info = next;
    }
    queue->head = queue->tail = nullptr;
    queue->waiting = 0;
    queue->waitingHint.store(0, std::memory_order_relaxed);
}

/// A drainer that will not run (the pool did not take it, or dropped it when
/// it stopped) gives its place back; when no drainer is left, the requests
/// waiting would never run, so they end as dropped, as the pool's own jobs
/// end when it stops before running them.
void DrainerGone(RequestQueue* queue) {
    std::lock_guard<std::mutex> lock(g_requestLock);
    if (--queue->drainers == 0) DropWaiting(queue);
}

void StartDrainer(RequestQueue* queue);

/// How long the last drainer of a queue waits for another request before it
/// gives its worker back.
constexpr auto kLinger = std::chrono::microseconds(50);

/// Waits up to kLinger until `queue` has a request (read without the lock:
/// the caller looks again under it).
void LingerForRequests(const RequestQueue* queue) {
    const auto until = std::chrono::steady_clock::now() + kLinger;
    while (queue->waitingHint.load(std::memory_order_relaxed) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
}

class DrainCall final : public RefCountedCall {
public:
    explicit DrainCall(RequestQueue* queue) : queue_(queue) {}
    ~DrainCall() override {
        if (!ran_) DrainerGone(queue_);
    }
    void Run() override {
        ran_ = true;
        for (int turn = 0;; ++turn) {
            JobInfo_t* info;
            {
                std::unique_lock<std::mutex> lock(g_requestLock);
                info = queue_->head;
                if (!info && queue_->drainers == 1) {
                    // The last drainer waits a moment for more: a script
                    // queueing requests one by one, each quicker to run
                    // than to ask for, would otherwise find the queue
                    // empty and start a drainer, with its wake-up, for
                    // nearly every request.
                    lock.unlock();
                    LingerForRequests(queue_);
                    lock.lock();
                    info = queue_->head;
                }
                if (!info) {
                    --queue_->drainers;
                    return;
                }
                if (turn == kRequestsPerTurn) break;
                queue_->head = info->nextQueued;
                if (!queue_->head) queue_->tail = nullptr;
                queue_->waitingHint.store(--queue_->waiting, std::memory_order_relaxed);
                info->nextQueued = nullptr;
            }
            // Raised only at shutdown: what has not started yet is dropped,
            // as the pool drops the jobs it has not started.
            if (info->abort.load(std::memory_order_relaxed)) {
                info->requestStatus.store(JOB_STATUS_ABORTED, std::memory_order_release);
                continue;
            }
            info->requestStatus.store(JOB_STATUS_RUNNING, std::memory_order_relaxed);
            RunRequest(info);
            // The record is the script thread's from here on.
            info->requestStatus.store(JOB_STATUS_DONE, std::memory_order_release);
        }
        // This drainer's place passes to its successor.
        StartDrainer(queue_);
    }

private:
    RequestQueue* queue_;
    bool ran_ = false;
};

/// Queues a drainer for a place already counted in `queue->drainers`.
void StartDrainer(RequestQueue* queue) {
    auto* call = new (std::nothrow) DrainCall(queue);
    if (!call) {
        DrainerGone(queue);
        return;
    }
    PoolJob* job = nullptr;
    // A call the pool does not take is released at once, and gives its place
    // back as it goes.
    QueueCall(queue->pool, call, &job, nullptr, kQueueFlags);
    if (job) ReleaseJob(job);
}

}  // namespace

// Files `info` on the queue of its pool and starts a drainer when there is
// work for one more.
RequestQueued QueueRequest(ThreadPool* pool, JobInfo_t* info) {
    if (!pool || !info->run) return RequestQueued::kNo;
    info->isRequest = true;
    info->nextQueued = nullptr;
    RequestQueue* queue;
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(g_requestLock);
        queue = QueueOf(pool);
        info->requestStatus.store(JOB_STATUS_QUEUED, std::memory_order_relaxed);
        if (queue->tail) queue->tail->nextQueued = info;
        else queue->head = info;
        queue->tail = info;
        queue->waitingHint.store(++queue->waiting, std::memory_order_relaxed);
        const int limit = g_drainerLimit.load(std::memory_order_relaxed);
        if (queue->drainers < limit && static_cast<std::size_t>(queue->drainers) < queue->waiting) {
            ++queue->drainers;
            start = true;
        }
    }
    if (!start) return RequestQueued::kYes;
    StartDrainer(queue);
    // When the pool takes no jobs and no drainer is left, the request was
    // taken back out as dropped and nothing of it runs: not taken.
    return info->requestStatus.load(std::memory_order_acquire) == JOB_STATUS_ABORTED ? RequestQueued::kNo
                                                                                     : RequestQueued::kYes;
}

PoolJob* QueuePoolCall(ThreadPool* pool, std::function<void()> run) {
    // Out of memory is the caller's to hear (std::bad_alloc), before
    // anything is queued: it must not look like a pool that took nothing.
    auto* call = new FunctionCall(std::move(run));
    if (!pool) {
        call->Release();
        return nullptr;
    }
    PoolJob* job = nullptr;
    // A call the pool does not take is released at once.
    QueueCall(pool, call, &job, nullptr, kQueueFlags);
    return job;
}

bool JobHasEnded(const JobInfo_t* info) {
    const int32_t status =
        info->isRequest ? info->requestStatus.load(std::memory_order_acquire) : JobStatus(info->job);
    return status != JOB_STATUS_QUEUED && status != JOB_STATUS_RUNNING && status != JOB_STATUS_UNQUEUED;
}

void SetRequestDrainerLimit(int drainers) { g_drainerLimit.store(drainers > 0 ? drainers : 1); }

void DropQueuedRequests() {
    std::lock_guard<std::mutex> lock(g_requestLock);
    for (auto& queue : g_requestQueues) DropWaiting(queue.get());
    // The queues no drainer holds go with the pools that stopped.
    std::erase_if(g_requestQueues, [](const std::unique_ptr<RequestQueue>& queue) { return Idle(*queue); });
}
