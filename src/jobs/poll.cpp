// The job list and the delivery of ended jobs to their script callbacks.
#include "graph/nav.h"
#include "jobs/jobs.h"
#include "module/methods.h"
#include "script/bridge.h"

GrowableArray<JobInfo_t*> g_jobList;

void AbortAllJobs() {
    for (JobInfo_t* info : g_jobList) info->abort.store(true);
}

namespace {

/// Deliveries made so far, by every pass: a callback that polls again shows
/// up as more than the one delivery of its own.
unsigned long g_deliveries = 0;

bool JobHasEnded(JobInfo_t* info) {
    const int32_t status = JobStatus(info->job);
    return status != JOB_STATUS_QUEUED && status != JOB_STATUS_RUNNING && status != JOB_STATUS_UNQUEUED;
}

/// Frees a delivered record, its callback reference and its job handle once,
/// also when the script host unwinds through the delivery.
class Delivery {
public:
    Delivery(ScriptHost* host, JobInfo_t* info) : host_(host), info_(info) {}
    ~Delivery() {
        host_->FreeRef(info_->callbackRef);
        ReleaseJob(info_->job);
        info_->job = nullptr;
        info_->path.Purge();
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
    host->PushRef(info->callbackRef);
    PushNav(state, info->nav);
    if (!info->isPathJob) {
        host->CallFunction(1, 0);
        return;
    }
    host->PushBool(info->found);
    ScriptObject* table = host->NewTable();
    table->Push();
    table->Release();
    for (std::size_t j = 0; j < info->path.Count(); ++j) {
        PushNode(state, info->path[j]);
        ScriptObject* node = host->ArgObject(-1);
        ScriptObject* target = host->ArgObject(-2);
        target->SetIndexed(static_cast<double>(j + 1), node);
        host->Pop(1);
        node->Release();
        target->Release();
    }
    host->CallFunction(3, 0);
}

}  // namespace

// One pass over the job list, first entry to last, the end read anew at
// every position so that records appended by callbacks are visited too. A
// record leaves the list before its callback runs, so a callback that raises
// or polls again cannot have it delivered twice. When a callback did poll
// again, records before this position may have gone, so the pass starts
// over from the front: every record still in the list is looked at again
// and no ended one is left for a later tick.
int NavLib_Poll(ScriptState* state) {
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
