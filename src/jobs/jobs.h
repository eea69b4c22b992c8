// Background jobs: the module-wide list of records awaiting delivery, and
// the queueing of generation runs and path searches on the pool. Delivery to
// script callbacks (nav.Poll) and freeing what the list holds of the script
// state are in jobs_script.cpp.
#pragma once

#include <atomic>
#include <cstdint>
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
/// Whether a request was taken (it will end on its own, see JobHasEnded) or
/// not (the pool takes no jobs: nothing of it runs, and the caller keeps the
/// record).
enum class RequestQueued : uint8_t { kNo, kYes };

/// Queues a path search of `nav` from its current start node to its current
/// end node (copied now) that fills `info`, as a request.
RequestQueued QueuePathJob(Nav* nav, JobInfo_t* info);
/// Queues the route of `info->route` (set by the caller) as a request.
RequestQueued QueueRouteJob(Nav* nav, JobInfo_t* info);

/// Whether the job of a record has ended (done, or dropped by the pool's
/// stop): its results may be read and the record freed. Any thread; the
/// results are visible to the caller once this returns true.
bool JobHasEnded(const JobInfo_t* info);

/// Requests wait on one queue per thread pool, and at most this many pool
/// calls of a pool drain it at once (one per worker: the module's pool has
/// four). For C++ callers whose pools have another count; at least 1.
void SetRequestDrainerLimit(int drainers);

/// Takes every request still waiting out of the queues, ending each as
/// dropped. For shutdown, once the pools have stopped: their records may
/// then be freed.
void DropQueuedRequests();
