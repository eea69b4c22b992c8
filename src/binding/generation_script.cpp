// Script side of generation: walkable seeds, the distance limit, the drop
// and jump heights, FullGeneration, its background twin Generate, and
// IsGenerated. Each method takes the Nav's lock for what it reads or changes
// (graph/nav_lock.h); FullGeneration runs the generation on the script
// thread, handing the lock over between steps.
#include "binding/generation_script.h"

#include <new>

#include "binding/binding.h"
#include "binding/binding_context.h"
#include "binding/jobs_script.h"
#include "binding/queued_jobs.h"
#include "engine/services.h"
#include "generation/generation.h"

int NavMethod_AddWalkableSeed(ScriptState* state) {
    CheckArgs(state, NAV_TYPE_ID, TYPE_VECTOR, TYPE_VECTOR);
    Nav* nav = ArgNav(state);
    const Vector position = ArgVector(state, 2);
    const Vector normal = ArgVector(state, 3);
    EditNav(nav, [&] { AddWalkableSeed(nav, position, normal); });
    return ReturnNothing();
}

int NavMethod_ClearWalkableSeeds(ScriptState* state) {
    CheckArgs(state, NAV_TYPE_ID);
    Nav* nav = ArgNav(state);
    EditNav(nav, [nav] { nav->walkableSeeds.RemoveAll(); });
    return ReturnNothing();
}

int NavMethod_SetupMaxDistance(ScriptState* state) {
    CheckArgs(state, NAV_TYPE_ID, TYPE_VECTOR, TYPE_NUMBER);
    Nav* nav = ArgNav(state);
    const Vector origin = ArgVector(state, 2);
    const int32_t limit = ArgTruncated(state, 3);
    EditNav(nav, [&] {
        nav->maxDistanceOrigin = origin;
        nav->maxDistance = limit;
    });
    return ReturnNothing();
}

int NavMethod_FullGeneration(ScriptState* state) {
    CheckArgs(state, NAV_TYPE_ID);
    Nav* nav = ArgNav(state);
    const float started = CurrentBindingContext().engineServer->EngineTime();
    EditNav(nav, [nav] { StartGenerationRun(nav); });
    // A Generate job of the same Nav that is still running takes turns with
    // this run, step by step; both carry on the one run from these resets,
    // so the grid is the one a single run makes.
    RunGeneration(nav, nullptr);
    return ReturnNumber(state, CurrentBindingContext().engineServer->EngineTime() - started);
}

int NavMethod_Generate(ScriptState* state) {
    CheckArgs(state, NAV_TYPE_ID, TYPE_FUNCTION);
    Nav* nav = ArgNav(state);
    ReserveJobSlot();
    auto* info = new JobInfo_t();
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
    PoolJob* job = nullptr;
    try {
        job = QueueGenerationJob(nav, &info->abort);
    } catch (const std::bad_alloc&) {
        // Refused before anything was queued: the run ends at once without a
        // grid, as one refused on a worker does, and the Nav may generate
        // again; the script hears "out of memory".
        delete info;
        EditNav(nav, [nav] { nav->generating = false; });
        throw;
    }
    // Without a job the resets stay: the Nav is left marked as generating.
    TrackJob(state, nav, info, job, 2);
    return 0;
}

int NavMethod_IsGenerated(ScriptState* state) {
    CheckArgs(state, NAV_TYPE_ID);
    Nav* nav = ArgNav(state);
    return ReturnBool(state, ReadNav(nav, [nav] { return nav->generated; }));
}

namespace {

// The height argument of SetMaxDrop / SetMaxJump; false for NaN.
bool HeightArgument(ScriptHost* host, float* height) {
    const double value = host->ArgNumber(2);
    if (value != value) return false;
    *height = static_cast<float>(value);
    return true;
}

template <float Nav::*Field>
int SetHeight(ScriptState* state, const char* error) {
    ScriptHost* host = CheckArgs(state, NAV_TYPE_ID, TYPE_NUMBER);
    Nav* nav = ArgNav(state);
    float height = 0.0f;
    if (!HeightArgument(host, &height)) host->RaiseError(error);
    EditNav(nav, [nav, height] { nav->*Field = height; });
    return ReturnNothing();
}

template <float Nav::*Field>
int GetHeight(ScriptState* state) {
    CheckArgs(state, NAV_TYPE_ID);
    Nav* nav = ArgNav(state);
    return ReturnNumber(state, ReadNav(nav, [nav] { return nav->*Field; }));
}

}  // namespace

int NavMethod_SetMaxDrop(ScriptState* state) {
    return SetHeight<&Nav::maxDrop>(state, "SetMaxDrop: the height must be a number, not NaN");
}
int NavMethod_GetMaxDrop(ScriptState* state) { return GetHeight<&Nav::maxDrop>(state); }
int NavMethod_SetMaxJump(ScriptState* state) {
    return SetHeight<&Nav::maxJump>(state, "SetMaxJump: the height must be a number, not NaN");
}
int NavMethod_GetMaxJump(ScriptState* state) { return GetHeight<&Nav::maxJump>(state); }
