// The record of one background job, from its submission until nav.Poll
// delivers it. The fields a worker touches (abort, found, hull, hullMins,
// hullMaxs, path, and for a request nav, start, end, route and
// requestStatus) are filled before the job is queued; job, isPathJob and
// callbackRef (and nav for a pool job) are set once the pool has taken it,
// and the worker never reads them. A plain record of its own, so that the
// search (which fills it) needs nothing else of the job layer.
//
// Path searches and routes are requests: they wait on the module's queue
// and run on the few pool calls that drain it, so a record of theirs has no
// pool job (job stays null) and ends through requestStatus. Generation runs
// are pool jobs of their own and end through their job handle.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/base.h"
#include "engine/growable_array.h"
#include "engine/vector.h"

struct Nav;
struct Node;
struct RouteJob;
void FreeRouteJob(RouteJob* route);

struct JobInfo_t {
    PoolJob* job = nullptr;
    Nav* nav = nullptr;
    std::atomic<bool> abort{false};
    bool isPathJob = false;
    bool found = false;
    bool hull = false;
    Vector hullMins;
    Vector hullMaxs;
    GrowableArray<Node*> path;
    /// A request (see above): its ends as they were when it was asked for.
    bool isRequest = false;
    Node* start = nullptr;
    Node* end = nullptr;
    /// A request's state as a PoolJobStatus word: queued, running, then
    /// done (stored with release once the result is filled) or aborted
    /// (never run: dropped at shutdown).
    std::atomic<int32_t> requestStatus{JOB_STATUS_UNQUEUED};
    /// The next request on the queue; the queue's lock guards it.
    JobInfo_t* nextQueued = nullptr;
    /// The order number a path search drew when it was asked for: its
    /// scores stay on the grid unless a later-asked run's replace them.
    uint64_t scoreOrder = 0;
    int32_t callbackRef = 0;
    /// A route's request and result (Nav:FindRoute), owned; null for other jobs.
    RouteJob* route = nullptr;

    JobInfo_t() = default;
    ~JobInfo_t() { FreeRouteJob(route); }
    JobInfo_t(const JobInfo_t&) = delete;
    JobInfo_t& operator=(const JobInfo_t&) = delete;
};
