// The engine library: the engine server (clock) and the engine trace service
// over the host's collision world, offered through CreateInterface.
#include <cstring>

#include "collision.h"
#include "engine/interfaces.h"
#include "engine_host.h"

// Answers interface requests by version string with one of two static objects: a clock and a trace
// service that turns a ray description into a collision world query and the hit back into the
// caller's result. Both read the shared configuration on each call, so the host has to configure
// the library before an interface is requested or used. During a trace, the world calls back
// through a plain function, which wraps the entity's group in a temporary object for the caller's
// filter.
#define QM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

EngineHostConfig g_config{};
EngineRequestLog g_log{};

// The trace service hands each entity a trace meets to the filter as this
// short-lived object; it lives on the tracing thread's stack.
class TraceEntity final : public IHandleEntity, public ICollideable {
public:
    explicit TraceEntity(int group) : group_(group) {}
    int GetCollisionGroup() const override { return group_; }

private:
    int group_;
};

struct FilterCall {
    ITraceFilter* filter;
};

// Without a filter every entity offered here counts as hit. The entity object dies on return, so a
// filter must not keep the pointer.
bool AskFilter(void* context, int /*entityIndex*/, int collisionGroup, uint32_t mask) {
    auto* call = static_cast<FilterCall*>(context);
    if (!call->filter) return true;
    TraceEntity entity(collisionGroup);
    return call->filter->DecideHit(&entity, static_cast<int>(mask));
}

class EngineTrace final : public IEngineTrace {
public:
    void CastRay(const TraceRayDesc& ray, uint32_t mask, ITraceFilter* filter, TraceResult* result) override {
        *result = TraceResult{};
        result->hitEntity = -1;
        // The caller's start point is the box centre plus the start offset.
        const Vector origin = ray.start.AsVector() + ray.startOffset.AsVector();
        const Vector delta = ray.delta.AsVector();
        qmcol::TraceQuery query;
        // The query runs from the box centre, while the reported positions are shifted by the
        // start offset. With start (0,0,36), offset (0,0,-36), delta (100,0,0) and a hit at
        // fraction 0.5, the world is traced at height 36 and endPos is (50,0,0).
        query.start = {ray.start.x, ray.start.y, ray.start.z};
        query.end = {ray.start.x + delta.x, ray.start.y + delta.y, ray.start.z + delta.z};
        if (!ray.isRay) {
            query.mins = {-ray.extents.x, -ray.extents.y, -ray.extents.z};
            query.maxs = {ray.extents.x, ray.extents.y, ray.extents.z};
        }
        query.mask = mask;
        qmcol::TraceHit hit;
        FilterCall call{filter};
        // With no world configured, the result is filled from the default hit.
        if (g_config.world) {
            g_config.world->Trace(query, AskFilter, &call, &hit);
        }
        result->startPos[0] = origin.x;
        result->startPos[1] = origin.y;
        result->startPos[2] = origin.z;
        result->fraction = hit.fraction;
        result->endPos = hit.fraction == 1.0f ? origin + delta : origin + delta * hit.fraction;
        result->normal = Vector(hit.normal.x, hit.normal.y, hit.normal.z);
        result->planeDist = hit.planeDist;
        result->contents = static_cast<int32_t>(hit.contents);
        result->allSolid = hit.allSolid ? 1 : 0;
        result->startSolid = hit.startSolid ? 1 : 0;
        result->hitEntity = hit.entity;
    }
    ICollideable* GetCollideable(IHandleEntity* entity) override {
        // The downcast holds only for handles made by AskFilter; the return then converts to the
        // ICollideable base, whose address differs from the handle's.
        return entity ? static_cast<TraceEntity*>(entity) : nullptr;
    }
};

class EngineServer final : public IVEngineServer {
public:
    float EngineTime() override { return g_config.clock ? static_cast<float>(g_config.clock()) : 0.0f; }
};

EngineTrace g_trace;
EngineServer g_server;

}  // namespace

// The struct is copied, but the world it points to is not, so that must outlive the traces.
QM_EXPORT void QmEngineConfigure(const EngineHostConfig* config) { g_config = *config; }

QM_EXPORT const EngineRequestLog* QmEngineRequestLog() { return &g_log; }

QM_EXPORT void* CreateInterface(const char* version, int* returnCode) {
    if (version) {
        if (g_log.requests < 16) {
            // Copying at most 47 characters leaves the last byte of the zeroed slot as terminator;
            // longer names are cut.
            std::strncpy(g_log.names[g_log.requests], version, sizeof g_log.names[0] - 1);
        }
        ++g_log.requests;
    }
    void* found = nullptr;
    if (version) {
        if (g_config.offerEngineServerGMod && std::strcmp(version, VENGINESERVER_GMOD_VERSION) == 0)
            found = static_cast<IVEngineServer*>(&g_server);
        else if (g_config.offerEngineServer && std::strcmp(version, VENGINESERVER_VERSION) == 0)
            found = static_cast<IVEngineServer*>(&g_server);
        else if (g_config.offerTraceServer && std::strcmp(version, ENGINETRACE_SERVER_VERSION) == 0)
            found = static_cast<IEngineTrace*>(&g_trace);
        else if (g_config.offerTraceClient && std::strcmp(version, ENGINETRACE_CLIENT_VERSION) == 0)
            found = static_cast<IEngineTrace*>(&g_trace);
    }
    if (returnCode) *returnCode = found ? 0 : 1;
    return found;
}

// The host's own scripts trace through the very same service (util.Trace*).
QM_EXPORT void* QmEngineTraceService() { return static_cast<IEngineTrace*>(&g_trace); }
