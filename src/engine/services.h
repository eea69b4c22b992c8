// The engine services a Nav keeps, handed to the core by whoever creates it
// (the module's start-up gets them from the engine).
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

/// The services each Nav keeps for its whole life: the traces of generation,
/// the pool its jobs run on, the file system its grid files go through. Any
/// of them may be null where a caller needs none (a grid edited by hand).
struct EngineServices {
    TraceContext* traceContext = nullptr;
    ThreadPool* threadPool = nullptr;
    IFileSystem* fileSystem = nullptr;
};

/// Casts `ray` through `context` with `mask`; fills `result`.
inline void CastTrace(const TraceContext& context, const TraceRayDesc& ray, uint32_t mask,
                      TraceResult* result) {
    context.engineTrace->CastRay(ray, mask, context.filter, result);
}
