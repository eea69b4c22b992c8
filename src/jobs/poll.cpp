#include "graph/nav.h"
#include "jobs/jobs.h"
#include "module/methods.h"
#include "script/bridge.h"

GrowableArray<JobInfo_t*> g_jobList;

void AbortAllJobs() {
    for (JobInfo_t* info : g_jobList) info->abort.store(true);
}

namespace {

bool JobHasEnded(JobInfo_t* info) {
    const int32_t status = JobStatus(info->job);
    return status != JOB_STATUS_QUEUED && status != JOB_STATUS_RUNNING && status != JOB_STATUS_UNQUEUED;
}

}  // namespace

// One pass over the job list. A record is taken out of the list before its
// callback runs, so a callback that calls nav.Poll again (or raises) can
// neither deliver it twice nor disturb the positions of this pass; records
// appended by callbacks are visited in the same pass.
int NavLib_Poll(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    std::size_t position = 0;
    while (position < g_jobList.Count()) {
        JobInfo_t* info = g_jobList[position];
        if (!JobHasEnded(info)) {
            ++position;
            continue;
        }
        g_jobList.Remove(position);
        host->PushRef(info->callbackRef);
        PushNav(state, info->nav);
        if (info->isPathJob) {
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
        } else {
            host->CallFunction(1, 0);
        }
        host->FreeRef(info->callbackRef);
        ReleaseJob(info->job);
        info->job = nullptr;
        info->path.Purge();
        delete info;
        // A nested poll in the callback may have removed records before this
        // position; a record skipped that way is delivered by the next poll.
        if (position > g_jobList.Count()) position = g_jobList.Count();
    }
    return 0;
}
