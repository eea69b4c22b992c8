// Script side of background jobs: the tracking of queued jobs in the job
// list, and nav.Poll, which hands ended jobs to their callbacks.
#include "binding/jobs_script.h"

#include "binding/queued_jobs.h"
#include "jobs/jobs.h"
#include "script/bridge.h"

void FreePendingJobs(ScriptHost* host) {
    // No drainer runs any more; a request still linked on a queue must
    // leave it before its record goes.
    DropQueuedRequests();
    for (JobInfo_t* info : g_jobList) {
        if (info->callbackRef != 0) host->FreeRef(info->callbackRef);
        if (info->job) ReleaseJob(info->job);
        delete info;
    }
    g_jobList.Purge();
}

void TrackJob(ScriptState* state, Nav* nav, JobInfo_t* info, PoolJob* job, int callbackArg) {
    if (!job) {
        delete info;
        return;
    }
    info->job = job;
    info->nav = nav;
    info->callbackRef = HostOf(state)->MakeRef(callbackArg, 0);
    g_jobList.AddToTail(info);
}

void ReserveJobSlot() { g_jobList.EnsureRoom(1); }

void TrackJob(ScriptState* state, JobInfo_t* info, RequestQueued queued, int callbackArg) {
    if (queued == RequestQueued::kNo) {
        delete info;
        return;
    }
    // The queueing set the Nav, which a worker may be reading now.
    info->callbackRef = HostOf(state)->MakeRef(callbackArg, 0);
    g_jobList.AddToTail(info);
}

namespace {

/// Deliveries made so far, by every pass: a callback that polls again shows
/// up as more than the one delivery of its own.
unsigned long g_deliveries = 0;

/// Callbacks running now, one inside another (a callback that polls, whose
/// poll runs a callback that polls...). Each level is a native call into the
/// script and a script call back into native code; a script host bounds that
/// nesting (Lua's bound on nested C calls is 200) and makes a call past it
/// fail as an error in place of the function, and the host's protected call
/// does not tell its caller whether the function ran. So a poll this deep
/// delivers nothing: its ended records stay in the list, in their order, for
/// the passes further out (the outermost poll is at depth 0 and always
/// delivers). Half the host's bound leaves room for the calls a callback
/// makes itself.
constexpr unsigned kMaxNestedDeliveries = 100;
unsigned g_deliveryDepth = 0;

/// Counts one running callback, also when the script host unwinds through
/// the delivery.
class NestedDelivery {
public:
    NestedDelivery() { ++g_deliveryDepth; }
    ~NestedDelivery() { --g_deliveryDepth; }
    NestedDelivery(const NestedDelivery&) = delete;
    NestedDelivery& operator=(const NestedDelivery&) = delete;
};

/// Frees a delivered record, its callback reference and its job handle once,
/// also when the script host unwinds through the delivery.
class Delivery {
public:
    Delivery(ScriptHost* host, JobInfo_t* info) : host_(host), info_(info) {}
    ~Delivery() {
        host_->FreeRef(info_->callbackRef);
        if (info_->job) ReleaseJob(info_->job);
        info_->job = nullptr;
        delete info_;
    }
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;

private:
    ScriptHost* host_;
    JobInfo_t* info_;
};

void Deliver(ScriptState* state, JobInfo_t* info) {
    ScriptHost* host = HostOf(state);
    Delivery delivery(host, info);
    const NestedDelivery nested;
    host->PushRef(info->callbackRef);
    PushNav(state, info->nav);
    if (!info->isPathJob) {
        host->CallFunction(1, 0);
        return;
    }
    const int results = static_cast<const SearchJob*>(info)->PushResults(state);
    host->CallFunction(1 + results, 0);
}

}  // namespace

// One pass over the job list, first entry to last, the end read anew at
// every position so that records appended by callbacks are visited too. A
// record leaves the list before its callback runs, so a callback that raises
// or polls again cannot have it delivered twice. When a callback did poll
// again, records before this position may have gone, so the pass starts
// over from the front: every record still in the list is looked at again
// and no ended one is left for a later tick. A poll nested too deep leaves
// every record to the passes further out.
int NavLib_Poll(ScriptState* state) {
    if (g_deliveryDepth >= kMaxNestedDeliveries) return 0;
    std::size_t position = 0;
    while (position < g_jobList.Count()) {
        JobInfo_t* info = g_jobList[position];
        if (!JobHasEnded(info)) {
            ++position;
            continue;
        }
        g_jobList.Remove(position);
        const unsigned long before = ++g_deliveries;
        Deliver(state, info);
        if (g_deliveries != before) position = 0;
    }
    return 0;
}
