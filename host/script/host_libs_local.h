// Shared by the host library's sources (lib_*.cpp and host_libs.cpp) only;
// everything else sees host_libs.h.
//
// Each lib_*.cpp holds one script library, as a Lua distribution keeps its
// base, string and io libraries apart, and exports the one Open* function
// below that puts it into a state. OpenHostLibraries calls them in order.
// Functions of a library that need the host's context are closures with the
// HostContext as their first upvalue.
#pragma once

#include <lua.hpp>

#include "host_libs.h"

namespace qmhost {

/// The HostContext of the running closure (its first upvalue).
HostContext* ContextOf(lua_State* L);
/// Sets the global `name` to a new table holding each of `functions` (ended
/// by a null entry) as a closure over `context`.
void SetLibrary(lua_State* L, const char* name, const luaL_Reg* functions, HostContext* context);
/// The host vector at `index`; raises a "Vector expected" argument error
/// otherwise.
VectorData* CheckVector(lua_State* L, int index);
/// Loads a Lua chunk of the host's own, named "host" in error messages and
/// tracebacks. False, with the message on stderr, when it does not compile.
bool LoadHostChunk(lua_State* L, const char* source);

/// The standard libraries scripts may use, with what they must not reach
/// removed; CurTime and Msg.
void OpenBaseLibrary(lua_State* L);
/// require: only Lua files next to the script, and the module as "quillmoor".
void OpenPackageLibrary(lua_State* L, HostContext* context);
/// Vector and its metatable.
void OpenVectorLibrary(lua_State* L);
/// host.Tick, host.Quit and the start-up diagnostics.
void OpenHostLibrary(lua_State* L, HostContext* context);
/// file.*, under the data root.
void OpenFileLibrary(lua_State* L, HostContext* context);
/// util.TraceLine and util.TraceHull.
void OpenUtilLibrary(lua_State* L, HostContext* context);
/// world.*: building and loading the collision world.
void OpenWorldLibrary(lua_State* L, HostContext* context);
/// hook.* (written in Lua).
void OpenHookLibrary(lua_State* L);
/// ents.* over the loaded map's entities.
void OpenEntsLibrary(lua_State* L, HostContext* context);
/// game.*: what the game tells scripts of the running server (GetMap).
void OpenGameLibrary(lua_State* L, HostContext* context);
/// image.*: RGB pictures, drawing and PNG files under the data root.
void OpenImageLibrary(lua_State* L, HostContext* context);

}  // namespace qmhost
