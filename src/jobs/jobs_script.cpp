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
    PoolJob* job = QueueGenerationJob(nav, &info->abort);
    if (!job) {
        // The resets stay: the Nav is left marked as generating.
        delete info;
        return 0;
    }
    info->job = job;
    info->nav = nav;
    info->isPathJob = false;
    info->callbackRef = host->MakeRef(2, 0);
    g_jobList.AddToTail(info);
    return 0;
}
