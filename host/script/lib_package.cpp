// require: the package library cut down to what the host offers, the module
// (require("quillmoor") loads gm_quillmoor.so and enters gmod_open), Lua
// files next to the running script, and the Lua files shipped with the
// module in lua/ beside it (require("quillmoor.movers") loads
// lua/quillmoor/movers.lua there), as a game finds a module's own scripts.
#include <dlfcn.h>

#include <string>

#include "host_libs_local.h"

namespace qmhost {

namespace {

int OpenQuillmoor(lua_State* L) {
    HostContext* context = ContextOf(L);
    if (!context->moduleHandle) {
        const std::string path = context->moduleDir + "/gm_quillmoor.so";
        context->moduleHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!context->moduleHandle) return luaL_error(L, "cannot load %s: %s", path.c_str(), dlerror());
    }
    auto open = reinterpret_cast<int (*)(ScriptHost*)>(dlsym(context->moduleHandle, "gmod_open"));
    auto close = reinterpret_cast<int (*)(ScriptState*)>(dlsym(context->moduleHandle, "gmod_close"));
    if (!open || !close) return luaL_error(L, "gm_quillmoor.so does not export gmod_open and gmod_close");
    // gmod_close runs at shutdown whenever gmod_open was entered, so a failed
    // start-up is cleaned up too.
    context->moduleOpened = true;
    context->moduleClose = close;
    open(context->scriptHost);
    return 0;
}

}  // namespace

void OpenPackageLibrary(lua_State* L, HostContext* context) {
    lua_getglobal(L, "package");
    lua_pushnil(L);
    lua_setfield(L, -2, "loadlib");
    lua_pushstring(L, "");
    lua_setfield(L, -2, "cpath");
    lua_pushstring(L, (context->scriptDir + "/?.lua;" + context->moduleDir + "/lua/?.lua").c_str());
    lua_setfield(L, -2, "path");
    lua_getfield(L, -1, "loaders");
    if (lua_istable(L, -1)) {
        // Drop the C-library searchers (entries 3 and 4).
        lua_pushnil(L);
        lua_rawseti(L, -2, 4);
        lua_pushnil(L);
        lua_rawseti(L, -2, 3);
    }
    lua_pop(L, 1);
    lua_getfield(L, -1, "preload");
    lua_pushlightuserdata(L, context);
    lua_pushcclosure(L, OpenQuillmoor, 1);
    lua_setfield(L, -2, "quillmoor");
    lua_pop(L, 2);
}

}  // namespace qmhost
