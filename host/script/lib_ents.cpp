// ents.*: the loaded map's entities (from a .bsp entity lump). The C side
// copies each matching entity into a plain table; the Lua side gives those
// tables their methods.
#include "collision.h"
#include "host_libs_local.h"

namespace qmhost {

namespace {

int FindByClassRaw(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    lua_newtable(L);
    int n = 0;
    for (const qmcol::MapEntity& entity : ContextOf(L)->world->MapEntities()) {
        if (entity.className != name) continue;
        lua_createtable(L, 0, 3);
        lua_pushstring(L, entity.className.c_str());
        lua_setfield(L, -2, "class");
        PushHostVector(L, entity.origin.x, entity.origin.y, entity.origin.z);
        lua_setfield(L, -2, "origin");
        lua_newtable(L);
        for (const auto& [key, value] : entity.keyValues) {
            lua_pushstring(L, value.c_str());
            lua_setfield(L, -2, key.c_str());
        }
        lua_setfield(L, -2, "keys");
        lua_rawseti(L, -2, ++n);
    }
    return 1;
}

const char* kEntsSource = R"lua(
local find_by_class = ...

local Entity = {}
Entity.__index = Entity
function Entity:GetPos() return Vector(self.origin.x, self.origin.y, self.origin.z) end
function Entity:GetClass() return self.class end
function Entity:GetKeyValue(key) return self.keys[key] end
ents = {}
function ents.FindByClass(name)
  local list = find_by_class(name)
  for _, e in ipairs(list) do setmetatable(e, Entity) end
  return list
end
)lua";

}  // namespace

void OpenEntsLibrary(lua_State* L, HostContext* context) {
    if (!LoadHostChunk(L, kEntsSource)) return;
    lua_pushlightuserdata(L, context);
    lua_pushcclosure(L, FindByClassRaw, 1);
    lua_call(L, 1, 0);
}

}  // namespace qmhost
