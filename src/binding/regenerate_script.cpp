// Script side of regeneration: Regenerate as a job (filed and delivered as
// Generate's are) and RegenerateNow on the script thread.
#include "binding/regenerate_script.h"

#include <memory>
#include <new>

#include "binding/binding_context.h"
#include "generation/regenerate.h"
#include "graph/nav.h"
#include "graph/nav_lock.h"
#include "jobs/jobs.h"
#include "binding/jobs_script.h"
#include "binding/binding.h"

int NavMethod_Regenerate(ScriptState* state) {
    CheckArgs(state, NAV_TYPE_ID, TYPE_VECTOR, TYPE_VECTOR, TYPE_FUNCTION);
    Nav* nav = ArgNav(state);
    const RegionBox box(ArgVector(state, 2), ArgVector(state, 3));
    ReserveJobSlot();
    std::unique_ptr<JobInfo_t> record(new JobInfo_t());
    auto regeneration = std::make_shared<Regeneration>(nav, box);
    JobInfo_t* info = record.release();
    {
        NavLock lock(nav);
        // A run under way (Generate, or another Regenerate) is left alone:
        // no job, no callback.
        if (!regeneration->Claim()) {
            delete info;
            return 0;
        }
    }
    const std::atomic<bool>* abort = &info->abort;
    PoolJob* job = nullptr;
    try {
        job = QueuePoolCall(nav->threadPool, [regeneration, abort] {
            try {
                regeneration->RunClaimed(abort);
            } catch (...) {
                ReportFailedJob("Regenerate");
            }
        });
    } catch (const std::bad_alloc&) {
        // Refused before anything was queued or changed: the Nav is free
        // again and the script hears "out of memory".
        delete info;
        EditNav(nav, [&regeneration] { regeneration->Abandon(); });
        throw;
    }
    if (!job) {
        // Nothing was changed yet: the Nav is free again.
        NavLock lock(nav);
        regeneration->Abandon();
    }
    TrackJob(state, nav, info, job, 4);
    return 0;
}

int NavMethod_RegenerateNow(ScriptState* state) {
    CheckArgs(state, NAV_TYPE_ID, TYPE_VECTOR, TYPE_VECTOR);
    Nav* nav = ArgNav(state);
    Regeneration regeneration(nav, RegionBox(ArgVector(state, 2), ArgVector(state, 3)));
    const float started = CurrentBindingContext().engineServer->EngineTime();
    if (!regeneration.Run(nullptr)) return ReturnBool(state, false);
    return ReturnNumber(state, CurrentBindingContext().engineServer->EngineTime() - started);
}
