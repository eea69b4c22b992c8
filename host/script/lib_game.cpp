// game.*: what the game's script library tells of the running server. Only
// the map's name so far, so that a script can name its files by the map
// (grids/oa_dm1.grid) and keep one per map in the same data folder.
#include "host_libs_local.h"

namespace qmhost {

namespace {

// The map the server was started on: its base name without the extension.
// A world script may rebuild the world later (world.Load, world.Clear); the
// name stays the one of the start, as a game server's does until it changes
// maps.
int GameGetMap(lua_State* L) {
    HostContext* context = ContextOf(L);
    lua_pushlstring(L, context->mapName.data(), context->mapName.size());
    return 1;
}

}  // namespace

void OpenGameLibrary(lua_State* L, HostContext* context) {
    const luaL_Reg functions[] = {{"GetMap", GameGetMap}, {nullptr, nullptr}};
    SetLibrary(L, "game", functions, context);
}

}  // namespace qmhost
