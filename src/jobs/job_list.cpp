// The module-wide list of job records awaiting delivery.
#include "jobs/jobs.h"

GrowableArray<JobInfo_t*> g_jobList;

void AbortAllJobs() {
    for (JobInfo_t* info : g_jobList) info->abort.store(true);
}

void FreePendingJobs(ScriptHost* host) {
    for (JobInfo_t* info : g_jobList) {
        if (info->callbackRef != 0) host->FreeRef(info->callbackRef);
        ReleaseJob(info->job);
        delete info;
    }
    g_jobList.Purge();
}
