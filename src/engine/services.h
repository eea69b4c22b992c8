// The engine services the module holds for its whole life, set by start-up.
#pragma once

#include <cstdint>

#include "engine/base.h"
#include "engine/interfaces.h"

/// The one record through which every trace of the module is cast. It holds
/// no ray: each trace fills a TraceRayDesc of its own, so traces on several
/// threads share only the interface and the (stateless) filter.
struct TraceContext {
    IEngineTrace* engineTrace = nullptr;
    ITraceFilter* filter = nullptr;
};

/// Module-wide engine services. Written by start-up and shutdown on the script
/// thread, only read elsewhere.
struct EngineServices {
    IVEngineServer* engineServer = nullptr;
    IEngineTrace* serverTrace = nullptr;
    IEngineTrace* clientTrace = nullptr;
    IFileSystem* fileSystem = nullptr;
    TraceContext* traceContext = nullptr;
    ThreadPool* threadPool = nullptr;
};

extern EngineServices g_engine;

/// Casts `ray` through `context` with `mask`; fills `result`.
inline void CastTrace(const TraceContext& context, const TraceRayDesc& ray, uint32_t mask,
                      TraceResult* result) {
    context.engineTrace->CastRay(ray, mask, context.filter, result);
}
