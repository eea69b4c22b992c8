// Background jobs: the job record, the module-wide list of records awaiting
// delivery, and their delivery to script callbacks by nav.Poll.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/base.h"
#include "engine/growable_array.h"
#include "engine/vector.h"

struct Nav;
struct Node;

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
    int32_t callbackRef = 0;
};

/// Records in submission order; script thread only.
extern GrowableArray<JobInfo_t*> g_jobList;

/// Raises the abort flag of every pending job, in list order (shutdown).
void AbortAllJobs();

/// Queues a generation run of `nav` on its thread pool, stopping when
/// `*abort` is raised. The job handle, or null when the pool took nothing.
/// The caller has made the start-of-run resets.
PoolJob* QueueGenerationJob(Nav* nav, const std::atomic<bool>* abort);
/// Queues a path search of `nav` from its current start node to its current
/// end node (copied now) that fills `info`. The job handle, or null.
PoolJob* QueuePathJob(Nav* nav, JobInfo_t* info);
