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
    std::string mapName;                  // game.GetMap(): the --map's base name
    double (*clock)() = nullptr;
    double maxSeconds = 60.0;
    bool quitRequested = false;
    int quitCode = 0;
    bool timedOut = false;
    // Which run of the script this state serves, 1..cycles (--cycles: the
    // state is closed and a fresh one opened for each, as on map changes).
    int cycle = 1;
    int cycles = 1;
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

/// What the process holds: the engine allocator's live blocks and bytes, the
/// C heap's bytes in use and the resident set [bytes].
struct MemoryFigures {
    int64_t allocatorBlocks = 0;
    int64_t allocatorBytes = 0;
    int64_t heapBytes = 0;
    int64_t residentBytes = 0;
    /// True under a sanitizer: heapBytes is then its exact live count, and
    /// the resident set holds its quarantine of freed blocks too.
    bool sanitized = false;
};
MemoryFigures ReadMemoryFigures();

}  // namespace qmhost
