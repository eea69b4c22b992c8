// Background jobs: the module-wide list of records awaiting delivery, and
// the queueing of generation runs and path searches on the pool. Delivery to
// script callbacks (nav.Poll) and freeing what the list holds of the script
// state are in jobs_script.cpp.
#pragma once

#include <atomic>
#include <functional>

#include "engine/base.h"
#include "engine/growable_array.h"
#include "jobs/job_info.h"

struct Nav;

/// Records in submission order; script thread only.
extern GrowableArray<JobInfo_t*> g_jobList;

/// Raises the abort flag of every pending job, in list order (shutdown).
void AbortAllJobs();

/// Queues a generation run of `nav` on its thread pool, stopping when
/// `*abort` is raised. The job handle, or null when the pool took nothing.
/// The caller has made the start-of-run resets.
PoolJob* QueueGenerationJob(Nav* nav, const std::atomic<bool>* abort);
/// Queues `run` on the pool of `nav` as a job of its own (run on a worker,
/// once). `run` must report through its own state and never throw out: an
/// exception is swallowed. The job handle, or null when the pool took nothing.
PoolJob* QueueNavCall(Nav* nav, std::function<void()> run);
/// Queues a path search of `nav` from its current start node to its current
/// end node (copied now) that fills `info`. The job handle, or null.
PoolJob* QueuePathJob(Nav* nav, JobInfo_t* info);
/// Queues the route of `info->route` (set by the caller) on the Nav's pool.
/// The job handle, or null.
PoolJob* QueueRouteJob(Nav* nav, JobInfo_t* info);
