// Nav:Generate, the background twin of FullGeneration.
#include <new>

#include "generation/generation.h"
#include "graph/nav.h"
#include "graph/nav_lock.h"
#include "jobs/jobs.h"
#include "module/methods.h"
#include "script/bridge.h"

int NavMethod_Generate(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    host->RequireArgType(1, NAV_TYPE_ID);
    host->RequireArgType(2, TYPE_FUNCTION);
    Nav* nav = ArgNav(state);
    auto* info = new (std::nothrow) JobInfo_t();
    if (!info) return 0;
    {
        NavLock lock(nav);
        // A run under way (from an earlier Generate) is left alone: no job,
        // no callback.
        if (nav->generating) {
            delete info;
            return 0;
        }
        StartGenerationRun(nav);
    }
    // Without a job the resets stay: the Nav is left marked as generating.
    FileJob(state, nav, info, QueueGenerationJob(nav, &info->abort), false, 2);
    return 0;
}

void FileJob(ScriptState* state, Nav* nav, JobInfo_t* info, PoolJob* job, bool isPathJob, int callbackArg) {
    if (!job) {
        delete info;
        return;
    }
    info->job = job;
    info->nav = nav;
    info->isPathJob = isPathJob;
    info->callbackRef = HostOf(state)->MakeRef(callbackArg, 0);
    g_jobList.AddToTail(info);
}
