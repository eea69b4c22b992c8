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
#include "binding/queued_jobs.h"
#include "script/bridge.h"


int NavMethod_FindPath(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    RequireArgTypes(host, NAV_TYPE_ID, TYPE_FUNCTION);
    Nav* nav = ArgNav(state);
    auto* info = new (std::nothrow) PathJob();
    if (!info) return 0;
    info->query.hull = false;
    TrackJob(state, info, QueuePathJob(nav, info), 2);
    return 0;
}

int NavMethod_FindPathHull(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    RequireArgTypes(host, NAV_TYPE_ID, TYPE_VECTOR, TYPE_VECTOR, TYPE_FUNCTION);
    Nav* nav = ArgNav(state);
    auto* info = new (std::nothrow) PathJob();
    if (!info) return 0;
    info->query.hull = true;
    info->query.hullMins = ArgVector(state, 2);
    info->query.hullMaxs = ArgVector(state, 3);
    TrackJob(state, info, QueuePathJob(nav, info), 4);
    return 0;
}

int NavMethod_GetHeuristic(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    host->RequireArgType(1, NAV_TYPE_ID);
    host->PushNumber(static_cast<float>(__atomic_load_n(&ArgNav(state)->heuristic, __ATOMIC_RELAXED)));
    return 1;
}

int NavMethod_SetHeuristic(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    RequireArgTypes(host, NAV_TYPE_ID, TYPE_NUMBER);
    Nav* nav = ArgNav(state);
    __atomic_store_n(&nav->heuristic, TruncateToInt32(host->ArgNumber(2)), __ATOMIC_RELAXED);
    return 0;
}

int NavMethod_GetStart(ScriptState* state) {
    HostOf(state)->RequireArgType(1, NAV_TYPE_ID);
    PushNode(state, ArgNav(state)->startNode);
    return 1;
}

int NavMethod_SetStart(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    RequireArgTypes(host, NAV_TYPE_ID, NODE_TYPE_ID);
    ArgNav(state)->startNode = ArgNode(state, 2);
    return 0;
}

int NavMethod_GetEnd(ScriptState* state) {
    HostOf(state)->RequireArgType(1, NAV_TYPE_ID);
    PushNode(state, ArgNav(state)->endNode);
    return 1;
}

int NavMethod_SetEnd(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    RequireArgTypes(host, NAV_TYPE_ID, NODE_TYPE_ID);
    ArgNav(state)->endNode = ArgNode(state, 2);
    return 0;
}
