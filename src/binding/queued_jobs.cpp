// What a worker runs for each kind of queued job, and the queueing that sets
// it up: the record is filled on the script thread, so the call reads only
// what was copied into it then (a later SetStart changes no queued search).
#include "binding/queued_jobs.h"

#include <cstddef>

#include "binding/route_script.h"
#include "engine/status.h"
#include "generation/generation.h"
#include "graph/nav.h"
#include "binding/binding.h"
#include "script/bridge.h"

namespace {

void RunPathJob(JobInfo_t* info) {
    auto* job = static_cast<PathJob*>(info);
    ExecuteFindPath(job->nav, job->query, &job->result);
    // The search catches its own refusal (no path, as for one that found
    // none); the console says why.
    if (job->result.status == Status::kOutOfMemory) ReportFailedJob("FindPath", StatusText(Status::kOutOfMemory));
}

void RunRouteJob(JobInfo_t* info) {
    auto* job = static_cast<RouteJob*>(info);
    try {
        FindRoute(job->nav, job->request, &job->result);
    } catch (...) {
        // Only memory can fail a route: it ends with no path and says why.
        RouteResult& result = job->result;
        result.found = false;
        result.partial = false;
        result.nodes.Purge();
        result.points.Purge();
        result.length = 0.0f;
        result.reason = StatusText(Status::kOutOfMemory);
        ReportFailedJob("FindRoute");
    }
}

}  // namespace

RequestQueued QueuePathJob(Nav* nav, PathJob* info) {
    info->nav = nav;
    info->query.scoreOrder = NextScoreOrder(nav);
    info->query.start = nav->startNode;
    info->query.end = nav->endNode;
    info->query.abort = &info->abort;
    info->run = RunPathJob;
    return QueueRequest(nav->threadPool, info);
}

RequestQueued QueueRouteJob(Nav* nav, RouteJob* info) {
    info->nav = nav;
    info->run = RunRouteJob;
    return QueueRequest(nav->threadPool, info);
}

PoolJob* QueueGenerationJob(Nav* nav, const std::atomic<bool>* abort) {
    // A run that throws (out of memory) has ended without a grid, its flag
    // cleared by RunGeneration; the job ends as any other, its callback
    // follows, and the console says why.
    return QueuePoolCall(nav->threadPool, [nav, abort] {
        try {
            RunGeneration(nav, abort);
        } catch (...) {
            ReportFailedJob("Generate");
        }
    });
}

int PathJob::PushResults(ScriptState* state) const {
    HostOf(state)->PushBool(result.found);
    PushNodeList(state, result.path);
    return 2;
}

int RouteJob::PushResults(ScriptState* state) const {
    PushRouteResult(state, result);
    return 1;
}
