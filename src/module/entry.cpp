// The module's exports. Only these three functions leave the binary.
#include "module/module.h"
#include "script/bridge.h"

#define QM_EXPORT extern "C" __attribute__((visibility("default")))

QM_EXPORT int gmod_open(ScriptHost* host) {
    g_moduleManager = host->GetModuleManager();
    return ModuleStartup(host->GetState());
}

QM_EXPORT int gmod_close(ScriptState* state) { return ModuleShutdown(state); }

/// The module offers no interfaces of its own.
QM_EXPORT void* CreateInterface(const char* /*version*/, int* returnCode) {
    if (returnCode) *returnCode = 1;
    return nullptr;
}
