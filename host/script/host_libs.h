// The script library of the stand-in server: Vector, hook, host, CurTime,
// Msg, file, util, world, ents and require("quillmoor"). Each library lives in
// its own lib_*.cpp; host_libs_local.h is what those files share.
#pragma once

#include <lua.hpp>

#include <string>

#include "lua_host.h"

class IEngineTrace;
namespace qmcol {
class World;
}

namespace qmhost {

struct HostContext {
    qmcol::World* world = nullptr;
    IEngineTrace* engineTrace = nullptr;  // the engine library's, when loaded
    LuaScriptHost* scriptHost = nullptr;
    std::string dataRoot = "data";
    std::string moduleDir;                // where gm_quillmoor.so lies
    std::string scriptDir;                // folder of the running script
    double (*clock)() = nullptr;
    double maxSeconds = 60.0;
    bool quitRequested = false;
    int quitCode = 0;
    bool timedOut = false;
    // Module life.
    void* moduleHandle = nullptr;
    bool moduleOpened = false;
    int (*moduleClose)(ScriptState*) = nullptr;
    // Library file names the module looked up among the loaded ones, comma-separated.
    std::string (*libraryLookups)() = nullptr;
    // Interface versions asked of the engine library, comma-separated.
    std::string (*interfaceRequests)() = nullptr;
};

/// Opens the allowed standard libraries and the host library in `L`.
void OpenHostLibraries(lua_State* L, HostContext* context);
/// Runs one server tick: hook.Run("Think"), errors printed.
void RunTick(lua_State* L);
/// Raises the time-limit error when --max-seconds has run out.
void CheckTimeLimit(lua_State* L, HostContext* context);

}  // namespace qmhost
