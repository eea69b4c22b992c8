// Handing generation runs and path searches to the pool. Each job is a
// reference-counted call that owns copies of what it needs (the start and
// end node are taken when the job is queued, so a later SetStart does not
// change it) and reports through its record, never by throwing: a worker has
// nobody to catch for it.
#include <atomic>
#include <functional>
#include <utility>
#include <new>

#include "generation/generation.h"
#include "graph/nav.h"
#include "jobs/jobs.h"
#include "pathfinding/route_job.h"
#include "pathfinding/search.h"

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

class GenerationCall final : public RefCountedCall {
public:
    GenerationCall(Nav* nav, const std::atomic<bool>* abort) : nav_(nav), abort_(abort) {}
    void Run() override {
        try {
            RunGeneration(nav_, abort_);
        } catch (...) {
            // The run has ended without a grid (RunGeneration cleared the
            // flag); the job ends as any other and its callback follows.
        }
    }

private:
    Nav* nav_;
    const std::atomic<bool>* abort_;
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

class PathCall final : public RefCountedCall {
public:
    PathCall(Nav* nav, JobInfo_t* info, Node* start, Node* end) : nav_(nav), info_(info), start_(start), end_(end) {}
    void Run() override {
        try {
            ExecuteFindPath(nav_, info_, start_, end_);
        } catch (...) {
            // No path, as for a search that found none.
            info_->found = false;
            info_->path.RemoveAll();
        }
    }

private:
    Nav* nav_;
    JobInfo_t* info_;
    Node* start_;
    Node* end_;
};

class RouteCall final : public RefCountedCall {
public:
    RouteCall(Nav* nav, RouteJob* route) : nav_(nav), route_(route) {}
    void Run() override {
        try {
            FindRoute(nav_, route_->request, &route_->result);
        } catch (...) {
            RouteResult& result = route_->result;
            result.found = false;
            result.partial = false;
            result.nodes.Purge();
            result.points.Purge();
            result.length = 0.0f;
            result.reason = "out of memory";
        }
    }

private:
    Nav* nav_;
    RouteJob* route_;
};

PoolJob* Queue(Nav* nav, IRefCountedCall* call) {
    if (!nav->threadPool) {
        call->Release();
        return nullptr;
    }
    PoolJob* job = nullptr;
    QueueCall(nav->threadPool, call, &job, nullptr, kQueueFlags);
    return job;
}

}  // namespace

PoolJob* QueueGenerationJob(Nav* nav, const std::atomic<bool>* abort) {
    auto* call = new (std::nothrow) GenerationCall(nav, abort);
    return call ? Queue(nav, call) : nullptr;
}

PoolJob* QueueNavCall(Nav* nav, std::function<void()> run) {
    auto* call = new (std::nothrow) FunctionCall(std::move(run));
    return call ? Queue(nav, call) : nullptr;
}

PoolJob* QueuePathJob(Nav* nav, JobInfo_t* info) {
    info->scoreOrder = NextScoreOrder(nav);
    auto* call = new (std::nothrow) PathCall(nav, info, nav->startNode, nav->endNode);
    return call ? Queue(nav, call) : nullptr;
}

PoolJob* QueueRouteJob(Nav* nav, JobInfo_t* info) {
    auto* call = new (std::nothrow) RouteCall(nav, info->route);
    return call ? Queue(nav, call) : nullptr;
}
