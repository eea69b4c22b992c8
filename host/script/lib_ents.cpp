// ents.*: the loaded map's entities (from a .bsp entity lump). The C side
// copies each matching entity into a plain table; the Lua side gives those
// tables their methods. A brush entity (one whose "model" key names an
// inline model "*N") also has the box of its model and, for the solid ones,
// the open and closed states of a door: the stand-in has no movers, so an
// open door is its brushes made passable where they stand.
#include <cstdlib>
#include <cstring>

#include "collision.h"
#include "host_libs_local.h"

namespace qmhost {

namespace {

// The inline model an entity's "model" value names ("*N", N >= 1), or 0.
int InlineModel(const std::string& value) {
    if (value.size() < 2 || value[0] != '*') return 0;
    char* end = nullptr;
    const long n = std::strtol(value.c_str() + 1, &end, 10);
    return (*end == '\0' && n > 0 && n < (1L << 20)) ? static_cast<int>(n) : 0;
}

void PushEntity(lua_State* L, const qmcol::MapEntity& entity, int index) {
    lua_createtable(L, 0, 5);
    lua_pushstring(L, entity.className.c_str());
    lua_setfield(L, -2, "class");
    lua_pushinteger(L, index);
    lua_setfield(L, -2, "index");
    PushHostVector(L, entity.origin.x, entity.origin.y, entity.origin.z);
    lua_setfield(L, -2, "origin");
    int model = 0;
    lua_newtable(L);
    for (const auto& [key, value] : entity.keyValues) {
        lua_pushstring(L, value.c_str());
        lua_setfield(L, -2, key.c_str());
        if (key == "model") model = InlineModel(value);
    }
    lua_setfield(L, -2, "keys");
    lua_pushinteger(L, model);
    lua_setfield(L, -2, "model");
}

// find(class): the entities of a class; find_all(): every entity.
int Find(lua_State* L, const char* name) {
    lua_newtable(L);
    int n = 0, index = 0;
    for (const qmcol::MapEntity& entity : ContextOf(L)->world->MapEntities()) {
        ++index;
        if (name && entity.className != name) continue;
        PushEntity(L, entity, index);
        lua_rawseti(L, -2, ++n);
    }
    return 1;
}

int FindRaw(lua_State* L) { return Find(L, luaL_checkstring(L, 1)); }
int FindAllRaw(lua_State* L) { return Find(L, nullptr); }

// bounds(model): mins, maxs of an inline model, or nothing.
int ModelBoundsRaw(lua_State* L) {
    const int model = static_cast<int>(luaL_checkinteger(L, 1));
    qmcol::Vec3 mins, maxs;
    if (model <= 0 || !ContextOf(L)->world->ModelBounds(model, &mins, &maxs)) return 0;
    PushHostVector(L, mins.x, mins.y, mins.z);
    PushHostVector(L, maxs.x, maxs.y, maxs.z);
    return 2;
}

// The door toggle is a change of the world like world.AddBox: it goes
// through the world's own entry point and nowhere else.
int SetModelPassableRaw(lua_State* L) {
    const int model = static_cast<int>(luaL_checkinteger(L, 1));
    const bool passable = lua_toboolean(L, 2) != 0;
    lua_pushboolean(L, ContextOf(L)->world->SetModelPassable(model, passable));
    return 1;
}

int IsModelPassableRaw(lua_State* L) {
    lua_pushboolean(L, ContextOf(L)->world->IsModelPassable(static_cast<int>(luaL_checkinteger(L, 1))));
    return 1;
}

const char* kEntsSource = R"lua(
local find, find_all, model_bounds, set_passable, is_passable = ...

local Entity = {}
Entity.__index = Entity
function Entity:GetPos() return Vector(self.origin.x, self.origin.y, self.origin.z) end
function Entity:GetClass() return self.class end
function Entity:GetKeyValue(key) return self.keys[key] end
function Entity:GetName() return self.keys.targetname end
function Entity:GetModel() return self.keys.model end
function Entity:EntIndex() return self.index end
function Entity:GetBounds()
  if self.model == 0 then return nil end
  return model_bounds(self.model)
end
-- Triggers never block, so only the other brush entities open and close.
local function solid_brush(e) return e.model > 0 and e.class:sub(1, 8) ~= "trigger_" end
function Entity:Fire(input)
  if type(input) ~= "string" then
    error("bad argument #1 to 'Fire' (string expected, got " .. type(input) .. ")", 2)
  end
  if not solid_brush(self) then return end
  if input == "Open" then set_passable(self.model, true)
  elseif input == "Close" then set_passable(self.model, false) end
end
function Entity:IsOpen() return solid_brush(self) and is_passable(self.model) end
Entity.__tostring = function(e) return "Entity [" .. e.index .. "][" .. e.class .. "]" end
Entity.__eq = function(a, b) return a.index == b.index end

local function wrap(list)
  for _, e in ipairs(list) do setmetatable(e, Entity) end
  return list
end
ents = {}
function ents.FindByClass(name) return wrap(find(name)) end
function ents.GetAll() return wrap(find_all()) end
function ents.FindByName(name)
  if type(name) ~= "string" then
    error("bad argument #1 to 'FindByName' (string expected, got " .. type(name) .. ")", 2)
  end
  local found = {}
  for _, e in ipairs(find_all()) do
    if e.keys.targetname == name then found[#found + 1] = setmetatable(e, Entity) end
  end
  return found
end
)lua";

}  // namespace

void OpenEntsLibrary(lua_State* L, HostContext* context) {
    if (!LoadHostChunk(L, kEntsSource)) return;
    const lua_CFunction raw[] = {FindRaw, FindAllRaw, ModelBoundsRaw, SetModelPassableRaw, IsModelPassableRaw};
    for (lua_CFunction f : raw) {
        lua_pushlightuserdata(L, context);
        lua_pushcclosure(L, f, 1);
    }
    lua_call(L, 5, 0);
}

}  // namespace qmhost
