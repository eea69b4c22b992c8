// The host library's entry: opens every library in a fresh state and drives
// the per-tick hook. The libraries themselves are in lib_*.cpp, one file each.
#include "host_libs.h"

#include <cstdio>
#include <cstring>

#include "host_libs_local.h"

namespace qmhost {

// Valid only in closures made with the context as upvalue 1, as SetLibrary makes them; a function
// pushed without upvalues gets null.
HostContext* ContextOf(lua_State* L) {
    return static_cast<HostContext*>(lua_touserdata(L, lua_upvalueindex(1)));
}

void SetLibrary(lua_State* L, const char* name, const luaL_Reg* functions, HostContext* context) {
    lua_newtable(L);
    for (; functions->name; ++functions) {
        lua_pushlightuserdata(L, context);
        lua_pushcclosure(L, functions->func, 1);
        lua_setfield(L, -2, functions->name);
    }
    lua_setglobal(L, name);
}

// On success the compiled chunk is left on the stack, not yet run: the caller pushes its arguments
// and calls it. On failure the stack is as before.
bool LoadHostChunk(lua_State* L, const char* source) {
    if (luaL_loadbuffer(L, source, std::strlen(source), "=host") == 0) return true;
    std::fprintf(stderr, "host prelude: %s\n", lua_tostring(L, -1));
    lua_pop(L, 1);
    return false;
}

void OpenHostLibraries(lua_State* L, HostContext* context) {
    OpenBaseLibrary(L);
    OpenPackageLibrary(L, context);
    OpenVectorLibrary(L);
    OpenHostLibrary(L, context);
    OpenFileLibrary(L, context);
    OpenUtilLibrary(L, context);
    OpenWorldLibrary(L, context);
    OpenHookLibrary(L);
    OpenEntsLibrary(L, context);
    OpenImageLibrary(L, context);
    OpenGameLibrary(L, context);
}

// Looks up hook.Run afresh each tick, so a script's replacement takes effect. When either is
// missing, the tick does nothing.
void RunTick(lua_State* L) {
    lua_getglobal(L, "hook");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_getfield(L, -1, "Run");
    // Drops the hook table from under the function, leaving just the function for the call.
    lua_remove(L, -2);
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_pushstring(L, "Think");
    ProtectedCall(L, 1, 0);
}

// Without a clock there is no limit. The flag is set first because luaL_error does not return, and
// it stays set even if the script catches the error.
void CheckTimeLimit(lua_State* L, HostContext* context) {
    if (context->clock && context->clock() >= context->maxSeconds) {
        context->timedOut = true;
        luaL_error(L, "time limit of %f seconds reached", context->maxSeconds);
    }
}

}  // namespace qmhost
