// util.TraceLine and util.TraceHull: script traces through the engine
// library's trace service, the one the module is handed, with a filter that
// applies the module's rule for entities (CollisionGroupBlocks), so a script
// sees exactly what the module's own traces see.
#include <cstdint>

#include "engine/interfaces.h"
#include "engine/trace.h"
#include "host_libs_local.h"

namespace qmhost {

namespace {

// The mask of a trace table without one: 0x1400B, solid, window, grate,
// moveable and player clip (the module's default trace mask too).
constexpr uint32_t kDefaultTraceMask = 81931u;

// Stateless apart from the service it asks, so one per trace costs nothing.
class ScriptTraceFilter final : public CTraceFilter {
public:
    explicit ScriptTraceFilter(IEngineTrace* trace) : trace_(trace) {}
    bool DecideHit(IHandleEntity* entity, int) override {
        ICollideable* collideable = trace_->GetCollideable(entity);
        return !collideable || CollisionGroupBlocks(collideable->GetCollisionGroup());
    }

private:
    IEngineTrace* trace_;
};

bool FieldVector(lua_State* L, int table, const char* name, Vector* out) {
    lua_getfield(L, table, name);
    VectorData* v = ToHostVector(L, -1);
    if (v) *out = Vector(v->x, v->y, v->z);
    lua_pop(L, 1);
    return v != nullptr;
}

int DoTrace(lua_State* L, bool hull) {
    HostContext* context = ContextOf(L);
    luaL_checktype(L, 1, LUA_TTABLE);
    Vector start, end, mins, maxs;
    if (!FieldVector(L, 1, "start", &start)) return luaL_error(L, "trace: 'start' must be a Vector");
    if (!FieldVector(L, 1, "endpos", &end)) return luaL_error(L, "trace: 'endpos' must be a Vector");
    if (hull) {
        if (!FieldVector(L, 1, "mins", &mins)) return luaL_error(L, "trace: 'mins' must be a Vector");
        if (!FieldVector(L, 1, "maxs", &maxs)) return luaL_error(L, "trace: 'maxs' must be a Vector");
    }
    lua_getfield(L, 1, "mask");
    const uint32_t mask = lua_isnumber(L, -1) ? static_cast<uint32_t>(static_cast<int64_t>(lua_tonumber(L, -1)))
                                              : kDefaultTraceMask;
    lua_pop(L, 1);
    // Without the engine library (--without engine.dll) there is no trace
    // service to ask; tracing the world behind its back would show the
    // script something the module cannot see.
    if (!context->engineTrace)
        return luaL_error(L, "trace: no engine trace service (the engine library is not loaded)");

    TraceRayDesc ray;
    if (hull) {
        InitBoxRay(ray, start, end, mins, maxs);
    } else {
        InitLineRay(ray, start, end);
    }
    TraceResult result{};
    ScriptTraceFilter filter(context->engineTrace);
    context->engineTrace->CastRay(ray, mask, &filter, &result);

    lua_createtable(L, 0, 6);
    lua_pushboolean(L, result.fraction < 1.0f || result.startSolid || result.allSolid);
    lua_setfield(L, -2, "Hit");
    PushHostVector(L, result.endPos.x, result.endPos.y, result.endPos.z);
    lua_setfield(L, -2, "HitPos");
    PushHostVector(L, result.normal.x, result.normal.y, result.normal.z);
    lua_setfield(L, -2, "HitNormal");
    lua_pushnumber(L, result.fraction);
    lua_setfield(L, -2, "Fraction");
    lua_pushboolean(L, result.startSolid);
    lua_setfield(L, -2, "StartSolid");
    lua_pushboolean(L, result.allSolid);
    lua_setfield(L, -2, "AllSolid");
    return 1;
}

int TraceLine(lua_State* L) { return DoTrace(L, false); }
int TraceHull(lua_State* L) { return DoTrace(L, true); }

}  // namespace

void OpenUtilLibrary(lua_State* L, HostContext* context) {
    const luaL_Reg utilFunctions[] = {{"TraceLine", TraceLine}, {"TraceHull", TraceHull}, {nullptr, nullptr}};
    SetLibrary(L, "util", utilFunctions, context);
}

}  // namespace qmhost
