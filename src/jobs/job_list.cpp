// The module-wide list of job records awaiting delivery.
#include "jobs/jobs.h"

GrowableArray<JobInfo_t*> g_jobList;

void AbortAllJobs() {
    for (JobInfo_t* info : g_jobList) info->abort.store(true);
}
