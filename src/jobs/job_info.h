// The record of one background job, from its submission until nav.Poll
// delivers it: what every job has, whatever it runs. The queue and the job
// list see only this part; a kind of job that carries more (its request and
// its result) is a record derived from this one, made by its submitter, who
// alone knows what the derived part holds (see binding/queued_jobs.h).
//
// Requests wait on the module's queue and run on the few pool calls that
// drain it, so a record of theirs has no pool job (job stays null) and ends
// through requestStatus; `run` is what a worker calls for it. Other jobs
// (generation runs) are pool calls of their own and end through their job
// handle.
//
// The fields a worker reads (abort, run and what the derived part holds for
// it) are filled before the job is queued; job, isPathJob and callbackRef
// (and nav for a pool job) are set once the pool has taken it, and the
// worker never reads them.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/base.h"

struct Nav;
struct JobInfo_t;

/// A request's work, called once on a worker with the record it was queued
/// with. It reports through the record and never throws out: a worker has
/// nobody to catch for it.
using RequestRun = void (*)(JobInfo_t* info);

struct JobInfo_t {
    PoolJob* job = nullptr;
    /// The Nav the job works on, handed back to its callback; the queue
    /// never reads it.
    Nav* nav = nullptr;
    std::atomic<bool> abort{false};
    /// Whether the job's callback gets results beyond the Nav (a path search
    /// or a route): set by the derived records that carry them
    /// (binding/queued_jobs.h), never by the queue, which never reads it.
    bool isPathJob = false;
    int32_t callbackRef = 0;
    /// A request (see above).
    bool isRequest = false;
    /// A request's state as a PoolJobStatus word: queued, running, then
    /// done (stored with release once `run` has returned) or aborted
    /// (never run: dropped at shutdown).
    std::atomic<int32_t> requestStatus{JOB_STATUS_UNQUEUED};
    /// The next request on the queue; the queue's lock guards it.
    JobInfo_t* nextQueued = nullptr;
    /// A request's work; null for other jobs.
    RequestRun run = nullptr;

    JobInfo_t() = default;
    /// Virtual: the job list owns the derived records through this part.
    virtual ~JobInfo_t() = default;
    JobInfo_t(const JobInfo_t&) = delete;
    JobInfo_t& operator=(const JobInfo_t&) = delete;
};
