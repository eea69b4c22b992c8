// Script side of routes. The arguments and every option are checked before
// anything is made, so a call that raises has queued nothing; the request is
// copied into the job, so nothing the script changes afterwards (the Nav's
// start, end or heuristic, the option table) reaches a queued route.
#include "binding/route_script.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "graph/nav.h"
#include "binding/jobs_script.h"
#include "binding/binding.h"
#include "binding/queued_jobs.h"
#include "script/bridge.h"

namespace {

const char* TypeNameOf(int type) {
    switch (type) {
        case TYPE_NIL: return "nil";
        case TYPE_STRING: return "string";
        case TYPE_NUMBER: return "number";
        case TYPE_TABLE: return "table";
        case TYPE_BOOL: return "boolean";
        case TYPE_FUNCTION: return "function";
        case TYPE_VECTOR: return "Vector";
        case NAV_TYPE_ID: return "Nav";
        case NODE_TYPE_ID: return "Node";
        default: return "userdata";
    }
}

[[noreturn]] void RaiseArgError(ScriptHost* host, int i, const char* expected, int got) {
    char message[160];
    std::snprintf(message, sizeof message, "bad argument #%d to 'FindRoute' (%s expected, got %s)", i, expected,
                  TypeNameOf(got));
    host->RaiseError(message);
    __builtin_unreachable();  // RaiseError does not return; the virtual call does not say so
}

[[noreturn]] void RaiseOptionError(ScriptHost* host, const char* name, const char* expected) {
    char message[160];
    std::snprintf(message, sizeof message, "FindRoute: option '%s' must be %s", name, expected);
    host->RaiseError(message);
    __builtin_unreachable();  // RaiseError does not return; the virtual call does not say so
}

/// A route end from argument i: a Vector, or a Node (its own position).
RouteEnd ArgEnd(ScriptState* state, int i) {
    ScriptHost* host = HostOf(state);
    const int type = host->TypeOf(i);
    RouteEnd end;
    if (type == TYPE_VECTOR) {
        end.position = ArgVector(state, i);
    } else if (type == NODE_TYPE_ID) {
        end.node = ArgNode(state, i);
        if (!end.node) RaiseArgError(host, i, "Vector or Node", type);
    } else {
        RaiseArgError(host, i, "Vector or Node", type);
    }
    return end;
}

bool ReadVector(ScriptObject* object, Vector* out) {
    if (object->TypeId() != TYPE_VECTOR) return false;
    const void* floats = object->ToUserData();
    if (!floats) return false;
    std::memcpy(out, floats, sizeof *out);
    return true;
}

/// Reads the hull option {mins, maxs}; false when it is not two Vectors.
bool ReadHull(ScriptObject* value, RouteRequest* request) {
    if (value->TypeId() != TYPE_TABLE) return false;
    ScriptObject* mins = value->GetIndexed(1);
    ScriptObject* maxs = value->GetIndexed(2);
    const bool ok = ReadVector(mins, &request->hullMins) && ReadVector(maxs, &request->hullMaxs);
    mins->Release();
    maxs->Release();
    request->hull = ok;
    return ok;
}

bool ObjectTruth(ScriptHost* host, ScriptObject* object) {
    object->Push();
    const bool value = host->ArgBool(-1);
    host->Pop(1);
    return value;
}

void SetBool(ScriptHost* host, ScriptObject* table, const char* name, bool value) {
    host->PushBool(value);
    ScriptObject* object = host->ArgObject(-1);
    table->SetField(name, object);
    object->Release();
    host->Pop(1);
}

/// The option table at argument i (nil for none). Unknown keys raise: a
/// misspelt option would otherwise be dropped without a word.
void ArgOptions(ScriptState* state, int i, RouteRequest* request) {
    ScriptHost* host = HostOf(state);
    const int type = host->TypeOf(i);
    if (type == TYPE_NIL) return;
    if (type != TYPE_TABLE) RaiseArgError(host, i, "table or nil", type);
    ScriptTableEntries entries = host->ArgTableEntries(i);
    const char* badName = nullptr;
    const char* badExpected = nullptr;
    char unknown[64] = {};
    for (int k = 0; k < entries.count && !badName; ++k) {
        ScriptObject* key = entries.entries[k].key;
        ScriptObject* value = entries.entries[k].value;
        const char* name = nullptr;
        if (key->TypeId() == TYPE_STRING) {
            key->Push();
            name = host->ArgString(-1);
            host->Pop(1);  // the key stays referenced by its object, so the text does too
        }
        const int valueType = value->TypeId();
        if (name && std::strcmp(name, "hull") == 0) {
            if (!ReadHull(value, request)) badName = "hull", badExpected = "{mins, maxs} (two Vectors)";
        } else if (name && std::strcmp(name, "smooth") == 0) {
            if (valueType != TYPE_BOOL) badName = "smooth", badExpected = "a boolean";
            else request->smooth = ObjectTruth(host, value);
        } else if (name && std::strcmp(name, "partial") == 0) {
            if (valueType != TYPE_BOOL) badName = "partial", badExpected = "a boolean";
            else request->partial = ObjectTruth(host, value);
        } else if (name && std::strcmp(name, "heuristic") == 0) {
            if (valueType != TYPE_NUMBER) badName = "heuristic", badExpected = "a number";
            else request->heuristic = TruncateToInt32(value->ToNumber());
        } else if (name && std::strcmp(name, "snap") == 0) {
            const double snap = valueType == TYPE_NUMBER ? value->ToNumber() : -1.0;
            if (!(snap >= 0.0) || !std::isfinite(snap)) badName = "snap", badExpected = "a number of 0 or more [wu]";
            else request->snap = static_cast<float>(snap);
        } else {
            std::snprintf(unknown, sizeof unknown, "%s", name ? name : "?");
            badName = unknown;
            badExpected = "one of hull, smooth, partial, heuristic, snap (unknown option)";
        }
    }
    host->FreeTableEntries(entries);
    if (badName) RaiseOptionError(host, badName, badExpected);
}

}  // namespace

int NavMethod_FindRoute(ScriptState* state) {
    ScriptHost* host = CheckArgs(state, NAV_TYPE_ID);
    RouteRequest request;
    request.from = ArgEnd(state, 2);
    request.to = ArgEnd(state, 3);
    ArgOptions(state, 4, &request);
    host->RequireArgType(5, TYPE_FUNCTION);
    Nav* nav = ArgNav(state);
    ReserveJobSlot();
    auto* info = new RouteJob();
    request.abort = &info->abort;
    info->request = request;
    TrackJob(state, info, QueueRouteJob(nav, info), 5);
    return 0;
}

void PushRouteResult(ScriptState* state, const RouteResult& result) {
    ScriptHost* host = HostOf(state);
    ScriptObject* table = host->NewTable();
    SetBool(host, table, "found", result.found);
    SetBool(host, table, "partial", result.partial);
    if (result.reason) {
        host->PushString(result.reason);
        ScriptObject* reason = host->ArgObject(-1);
        table->SetField("reason", reason);
        reason->Release();
        host->Pop(1);
    }
    table->SetField("length", static_cast<double>(result.length));
    PushNodeList(state, result.nodes);
    ScriptObject* nodes = host->ArgObject(-1);
    host->Pop(1);
    table->SetField("nodes", nodes);
    nodes->Release();
    ScriptObject* points = MakeVectorList(state, result.points);
    table->SetField("points", points);
    points->Release();
    table->Push();
    table->Release();
}
