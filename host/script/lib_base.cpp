// The standard libraries scripts get: base (print, pairs, pcall, ...),
// package, string, table, math, bit and os, with whatever reaches past the
// host taken out again. io, file loading, os.execute and the ffi stay closed;
// scripts use file.* for files.
#include "host_libs_local.h"

namespace qmhost {

void OpenBaseLibrary(lua_State* L) {
    const luaL_Reg libraries[] = {{"", luaopen_base},        {LUA_LOADLIBNAME, luaopen_package},
                                  {LUA_STRLIBNAME, luaopen_string}, {LUA_TABLIBNAME, luaopen_table},
                                  {LUA_MATHLIBNAME, luaopen_math},  {LUA_BITLIBNAME, luaopen_bit},
                                  {LUA_OSLIBNAME, luaopen_os},      {LUA_JITLIBNAME, luaopen_jit}};
    for (const luaL_Reg& library : libraries) {
        lua_pushcfunction(L, library.func);
        lua_pushstring(L, library.name);
        lua_call(L, 1, 0);
    }
    // The compiler stays on; its control library is not for scripts.
    lua_pushnil(L);
    lua_setglobal(L, "jit");
    lua_getglobal(L, "os");
    for (const char* name : {"execute", "exit", "remove", "rename", "tmpname", "getenv", "setlocale"}) {
        lua_pushnil(L);
        lua_setfield(L, -2, name);
    }
    lua_pop(L, 1);
    for (const char* name : {"dofile", "loadfile"}) {
        lua_pushnil(L);
        lua_setglobal(L, name);
    }
}

}  // namespace qmhost
