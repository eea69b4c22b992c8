// Script side of the path search: FindPath, FindPathHull and the start, end
// and heuristic accessors.
//
// The accessors take no lock: the start and end node are read only here and
// by the queueing of a search (both on the script thread), and the heuristic
// is read by running searches as an atomic value, so a change reaches a
// search that is still running.
#include "binding/path_script.h"

#include <new>

#include "graph/nav.h"
#include "binding/jobs_script.h"
#include "binding/binding.h"
#include "binding/queued_jobs.h"


int NavMethod_FindPath(ScriptState* state) {
    CheckArgs(state, NAV_TYPE_ID, TYPE_FUNCTION);
    Nav* nav = ArgNav(state);
    ReserveJobSlot();
    auto* info = new PathJob();
    info->query.hull = false;
    TrackJob(state, info, QueuePathJob(nav, info), 2);
    return 0;
}

int NavMethod_FindPathHull(ScriptState* state) {
    CheckArgs(state, NAV_TYPE_ID, TYPE_VECTOR, TYPE_VECTOR, TYPE_FUNCTION);
    Nav* nav = ArgNav(state);
    ReserveJobSlot();
    auto* info = new PathJob();
    info->query.hull = true;
    info->query.hullMins = ArgVector(state, 2);
    info->query.hullMaxs = ArgVector(state, 3);
    TrackJob(state, info, QueuePathJob(nav, info), 4);
    return 0;
}

int NavMethod_GetHeuristic(ScriptState* state) {
    CheckArgs(state, NAV_TYPE_ID);
    return ReturnNumber(state, static_cast<float>(__atomic_load_n(&ArgNav(state)->heuristic, __ATOMIC_RELAXED)));
}

int NavMethod_SetHeuristic(ScriptState* state) {
    CheckArgs(state, NAV_TYPE_ID, TYPE_NUMBER);
    Nav* nav = ArgNav(state);
    __atomic_store_n(&nav->heuristic, ArgTruncated(state, 2), __ATOMIC_RELAXED);
    return ReturnNothing();
}

int NavMethod_GetStart(ScriptState* state) {
    CheckArgs(state, NAV_TYPE_ID);
    return ReturnNode(state, ArgNav(state)->startNode);
}

int NavMethod_SetStart(ScriptState* state) {
    CheckArgs(state, NAV_TYPE_ID, NODE_TYPE_ID);
    ArgNav(state)->startNode = ArgNode(state, 2);
    return ReturnNothing();
}

int NavMethod_GetEnd(ScriptState* state) {
    CheckArgs(state, NAV_TYPE_ID);
    return ReturnNode(state, ArgNav(state)->endNode);
}

int NavMethod_SetEnd(ScriptState* state) {
    CheckArgs(state, NAV_TYPE_ID, NODE_TYPE_ID);
    ArgNav(state)->endNode = ArgNode(state, 2);
    return ReturnNothing();
}
