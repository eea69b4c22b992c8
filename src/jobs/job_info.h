// The record of one background job, from its submission until nav.Poll
// delivers it. The fields a worker touches (abort, found, hull, hullMins,
// hullMaxs, path) are filled before the job is queued; job, nav, isPathJob and
// callbackRef are set once the pool has taken it, and the worker never reads
// them. A plain record of its own, so that the search (which fills it) needs
// nothing else of the job layer.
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
