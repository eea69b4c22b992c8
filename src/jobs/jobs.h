// Background jobs: the module-wide list of records awaiting delivery, and a
// generic queue of calls on a thread pool. The queue knows nothing of what a
// call does: a request is a record with the function a worker runs for it
// (job_info.h); a pool call is a function of its own. What each kind of job
// runs and how its record is filled are its submitter's (see
// binding/queued_jobs.h); delivery to script callbacks (nav.Poll) is in
// binding/jobs_script.cpp.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/base.h"
#include "engine/growable_array.h"
#include "jobs/job_info.h"

/// Records in submission order; script thread only.
extern GrowableArray<JobInfo_t*> g_jobList;

/// Raises the abort flag of every pending job, in list order (shutdown).
void AbortAllJobs();

/// Queues `run` on `pool` as a job of its own (run on a worker, once). `run`
/// must report through its own state; an exception it throws is swallowed.
/// The job handle, or null when there is no pool or it took nothing. Throws
/// std::bad_alloc, with nothing queued, when the call cannot be made.
PoolJob* QueuePoolCall(ThreadPool* pool, std::function<void()> run);

/// One console line saying why the job named `job` ended as failed
/// ("FindPath: out of memory, the job ends as failed"); its callback still
/// follows. Allocates nothing, so it cannot fail itself. A call that can fail
/// reports for itself: the queue knows no job's name.
void ReportFailedJob(const char* job, const char* why) noexcept;
/// The same from inside a catch on a worker, `why` told by the exception.
void ReportFailedJob(const char* job) noexcept;

/// Whether a request was taken (it will end on its own, see JobHasEnded) or
/// not (the pool takes no jobs: nothing of it runs, and the caller keeps the
/// record).
enum class RequestQueued : uint8_t { kNo, kYes };

/// Files `info` on the request queue of `pool`, in the order asked for; a
/// worker calls `info->run(info)` once (set by the caller, with everything
/// it reads) unless the request is aborted or dropped first. Not taken
/// without a pool.
RequestQueued QueueRequest(ThreadPool* pool, JobInfo_t* info);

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
