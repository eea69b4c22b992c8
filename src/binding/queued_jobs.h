// The kinds of background job scripts ask for, wired to the generic queue of
// jobs/: each kind's record (what a worker reads and fills, beside what every
// job has), what a worker runs for it, and its queueing. A path search
// (FindPath, FindPathHull) and a route (FindRoute) are requests; a
// generation run (Generate) is a pool call of its own. Neither the queue nor
// the search knows of the other: this is where they meet.
#pragma once

#include <atomic>

#include "jobs/jobs.h"
#include "pathfinding/route.h"
#include "pathfinding/search.h"
#include "script/script_api.h"

struct Nav;

/// A job whose callback gets results beyond the Nav (`isPathJob`).
struct SearchJob : JobInfo_t {
    SearchJob() { isPathJob = true; }
    /// Pushes what the callback gets after the Nav; the count pushed.
    /// Script thread, once the job has ended.
    virtual int PushResults(ScriptState* state) const = 0;
};

/// A path search's record: the search as asked for and what it found.
struct PathJob final : SearchJob {
    PathQuery query;
    PathResult result;
    /// `found`, then a table of the path's nodes under keys 1..n.
    int PushResults(ScriptState* state) const override;
};

/// A route's record: the request as copied when the route was asked for,
/// and the result the worker fills.
struct RouteJob final : SearchJob {
    RouteRequest request;
    RouteResult result;
    /// The route's result table.
    int PushResults(ScriptState* state) const override;
};

/// Queues a path search of `nav` from its current start node to its current
/// end node (copied now, with an order number for its scores) that fills
/// `info->result`, as a request. The caller has set the query's box.
RequestQueued QueuePathJob(Nav* nav, PathJob* info);
/// Queues the route of `info->request` (set by the caller, its abort flag
/// the record's) as a request.
RequestQueued QueueRouteJob(Nav* nav, RouteJob* info);

/// Queues a generation run of `nav` on its thread pool, stopping when
/// `*abort` is raised. The job handle, or null when the pool took nothing.
/// The caller has made the start-of-run resets.
PoolJob* QueueGenerationJob(Nav* nav, const std::atomic<bool>* abort);
