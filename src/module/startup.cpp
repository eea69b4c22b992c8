#include <cstring>

#include "binding/binding_context.h"
#include "binding/nav_script.h"
#include "jobs/jobs.h"
#include "binding/jobs_script.h"
#include "module/factory.h"
#include "module/host_factories.h"
#include "module/module.h"
#include "module/registration.h"
#include "module/trace_filter.h"
#include "script/bridge.h"
#include "territory/flood.h"

namespace {

/// The engine services of the module, from start-up to shutdown: the traces
/// of both sides, and what the binding is handed. Written by start-up and
/// shutdown on the script thread, only read elsewhere.
struct ModuleContext {
    IEngineTrace* serverTrace = nullptr;
    IEngineTrace* clientTrace = nullptr;
    BindingContext binding;
};

ModuleContext g_module;

void* Ask(InterfaceFactory factory, const char* version) {
    return factory ? factory(version, nullptr) : nullptr;
}

struct NamedNumber {
    const char* name;
    int value;
};

const NamedNumber kNavConstants[] = {
    {"NORTH", 0},          {"SOUTH", 1},
    {"EAST", 2},           {"WEST", 3},
    {"NORTHEAST", 4},      {"NORTHWEST", 5},
    {"SOUTHEAST", 6},      {"SOUTHWEST", 7},
    {"NUM_DIRECTIONS", 4}, {"NUM_DIRECTIONS_DIAGONAL", 8},
    {"NUM_DIRECTIONS_MAX", 8}, {"HEURISTIC_MANHATTAN", 0},
    {"HEURISTIC_EUCLIDEAN", 1}, {"HEURISTIC_CUSTOM", 2},
};

void SetMethods(ScriptObject* table, const MethodTable& methods) {
    for (std::size_t i = 0; i < methods.count; ++i) table->SetField(methods.methods[i].name, methods.methods[i].function);
}

}  // namespace

int ModuleStartup(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    BindingContext& binding = g_module.binding;
    EngineServices& services = binding.services;
    SetBindingContext(&binding);

    // 1-2. Engine server, with the older interface as a fallback.
    InterfaceFactory engineFactory = FindModuleFactory("engine.dll");
    binding.engineServer = static_cast<IVEngineServer*>(Ask(engineFactory, VENGINESERVER_GMOD_VERSION));
    if (!binding.engineServer) {
        Msg("gm_quillmoor: Missing IVEngineServer interface, falling back to original interface\n");
        binding.engineServer = static_cast<IVEngineServer*>(Ask(engineFactory, VENGINESERVER_VERSION));
        if (!binding.engineServer) host->RaiseError("gm_quillmoor: Missing IVEngineServer interface.\n");
    }

    // 3. The trace interface of this side.
    IEngineTrace* chosenTrace;
    if (host->IsClient()) {
        g_module.clientTrace = static_cast<IEngineTrace*>(Ask(engineFactory, ENGINETRACE_CLIENT_VERSION));
        chosenTrace = g_module.clientTrace;
    } else {
        g_module.serverTrace = static_cast<IEngineTrace*>(Ask(engineFactory, ENGINETRACE_SERVER_VERSION));
        chosenTrace = g_module.serverTrace;
    }
    if (!chosenTrace) host->RaiseError("gm_quillmoor: Missing IEngineTrace interface.\n");

    // 4-5. File system.
    InterfaceFactory fsFactory = host->IsDedicatedServer() ? GetFactories(host).fileSystem
                                                           : FindModuleFactory("filesystem_steam.dll");
    if (!fsFactory) host->RaiseError("gm_quillmoor: Missing fsFactory\n");
    services.fileSystem = static_cast<IFileSystem*>(Ask(fsFactory, FILESYSTEM_VERSION));
    if (!services.fileSystem) host->RaiseError("gm_quillmoor: Missing IFileSystem interface.\n");

    // 6. Trace context; lives until the state closes (ModuleShutdown).
    services.traceContext = new TraceContext{chosenTrace, new GMOD_TraceFilter(chosenTrace)};

    // 7. Thread pool of four workers.
    services.threadPool = CreateThreadPool();
    PoolStartParams params;
    std::memset(&params, 0, sizeof params);
    params.threadCount = 4;
    params.distributionMode = 2;
    params.stackSize = 0;
    params.priority = -32768;
    params.flags = 0;
    if (!services.threadPool || !StartPool(services.threadPool, &params)) {
        if (services.threadPool) ReleasePool(services.threadPool);
        services.threadPool = nullptr;
        host->RaiseError("gm_quillmoor: Thread pool is null\n");
    }

    // 8. The nav library.
    ScriptObject* library = host->NewTable();
    SetMethods(library, kNavLibraryTable);
    for (const NamedNumber& constant : kNavConstants) library->SetField(constant.name, constant.value);
    host->SetGlobal("nav", library);
    library->Release();

    // 9. Nav type.
    ScriptObject* navMeta = host->FindMetaTable("Nav", NAV_TYPE_ID);
    ScriptObject* navMethods = host->NewTable();
    SetMethods(navMethods, kNavMethodTable);
    navMeta->SetField("__index", navMethods);
    navMeta->SetField("__tostring", kNavToStringFunction);
    navMethods->Release();
    navMeta->Release();

    // 10. Node type.
    ScriptObject* nodeMeta = host->FindMetaTable("Node", NODE_TYPE_ID);
    ScriptObject* nodeMethods = host->NewTable();
    SetMethods(nodeMethods, kNodeMethodTable);
    nodeMeta->SetField("__index", nodeMethods);
    nodeMeta->SetField("__eq", kNodeEqualFunction);
    nodeMeta->SetField("__tostring", kNodeToStringFunction);
    nodeMethods->Release();
    nodeMeta->Release();

    // 11. Tick hook: hook.Add("Think", "NavPoll", nav.Poll).
    ScriptObject* hookLibrary = host->GetGlobal("hook");
    ScriptObject* add = hookLibrary->GetField("Add");
    add->Push();
    host->PushString("Think");
    host->PushString("NavPoll");
    host->PushFunction(kPollFunction);
    host->CallFunction(3, 0);
    add->Release();
    hookLibrary->Release();

    // 12.
    Msg("gm_quillmoor: Loaded\n");
    return 0;
}

int ModuleShutdown(ScriptState* state) {
    EngineServices& services = g_module.binding.services;
    if (g_vectorFunctionRef != 0) {
        HostOf(state)->FreeRef(g_vectorFunctionRef);
        g_vectorFunctionRef = 0;
    }
    if (services.threadPool) {
        AbortAllJobs();
        StopPool(services.threadPool, -1);
        DestroyThreadPool(services.threadPool);
        services.threadPool = nullptr;
    }
    // No worker runs any more and no script value outlives the closing
    // state, so what only scripts could reach is given back: the records of
    // undelivered jobs with their callback references, then the Navs with
    // their nodes, trees, indexes and seeds (and the flood state kept for
    // them), then the trace context.
    FreePendingJobs(HostOf(state));
    FreeScriptNavs();
    ReleaseKeptFloodState();
    if (services.traceContext) {
        delete static_cast<GMOD_TraceFilter*>(services.traceContext->filter);
        delete services.traceContext;
        services.traceContext = nullptr;
    }
    return 0;
}
