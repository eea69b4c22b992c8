// world.*: building the collision world from a script (boxes, brushes, entity
// boxes), clearing it and loading a map into it.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "collision.h"
#include "host_libs_local.h"

namespace qmhost {

namespace {

qmcol::Vec3 CheckVec3(lua_State* L, int index) {
    VectorData* v = CheckVector(L, index);
    return {v->x, v->y, v->z};
}

uint32_t OptContents(lua_State* L, int index) {
    return static_cast<uint32_t>(static_cast<int64_t>(luaL_optnumber(L, index, 1)));
}

int WorldAddBox(lua_State* L) {
    const qmcol::Vec3 mins = CheckVec3(L, 1), maxs = CheckVec3(L, 2);
    ContextOf(L)->world->AddBox(mins, maxs, OptContents(L, 3));
    return 0;
}

int WorldAddBrush(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    std::vector<qmcol::Plane> planes;
    for (int i = 1;; ++i) {
        lua_rawgeti(L, 1, i);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            break;
        }
        if (!lua_istable(L, -1)) return luaL_error(L, "world.AddBrush: plane %d is not a table", i);
        lua_rawgeti(L, -1, 1);
        VectorData* normal = ToHostVector(L, -1);
        lua_rawgeti(L, -2, 2);
        if (!normal || !lua_isnumber(L, -1))
            return luaL_error(L, "world.AddBrush: plane %d must be {normal Vector, dist number}", i);
        planes.push_back({{normal->x, normal->y, normal->z}, static_cast<float>(lua_tonumber(L, -1))});
        lua_pop(L, 3);
    }
    lua_pushboolean(L, ContextOf(L)->world->AddBrush(planes, OptContents(L, 2)));
    return 1;
}

int WorldAddEntity(lua_State* L) {
    const qmcol::Vec3 mins = CheckVec3(L, 1), maxs = CheckVec3(L, 2);
    const int group = static_cast<int>(luaL_checknumber(L, 3));
    lua_pushinteger(L, ContextOf(L)->world->AddEntity(mins, maxs, group, OptContents(L, 4)));
    return 1;
}

// world.AddMapEntity(keys [, mins, maxs]): an entity of the map, as its
// entity lump would give it: key values (with "classname"), and with a box a
// brush entity whose inline model is that box (solid unless it is a
// trigger). Returns the model number, 0 for a point entity.
int WorldAddMapEntity(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    const bool brush = !lua_isnoneornil(L, 2);
    qmcol::Vec3 mins{}, maxs{};
    if (brush) {
        mins = CheckVec3(L, 2);
        maxs = CheckVec3(L, 3);
    }
    qmcol::MapEntity entity;
    std::vector<std::pair<std::string, std::string>> keys;
    lua_pushnil(L);
    while (lua_next(L, 1) != 0) {
        if (lua_type(L, -2) != LUA_TSTRING || !(lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER))
            return luaL_error(L, "world.AddMapEntity: keys and values must be strings");
        lua_pushvalue(L, -2);
        const std::string key = lua_tostring(L, -1);
        lua_pop(L, 1);
        const std::string value = lua_tostring(L, -1);
        lua_pop(L, 1);
        if (key == "classname") entity.className = value;
        if (key != "model" || !brush) keys.emplace_back(key, value);
        if (key == "origin") {
            float x = 0, y = 0, z = 0;
            if (std::sscanf(value.c_str(), "%f %f %f", &x, &y, &z) == 3) entity.origin = {x, y, z};
        }
    }
    if (entity.className.empty()) return luaL_error(L, "world.AddMapEntity: keys need a \"classname\"");
    int model = 0;
    if (brush) {
        model = ContextOf(L)->world->AddModelBox(mins, maxs, entity.className.rfind("trigger_", 0) != 0);
        if (model == 0) return luaL_error(L, "world.AddMapEntity: the box is not finite or there are too many models");
        keys.emplace_back("model", "*" + std::to_string(model));
    }
    std::sort(keys.begin(), keys.end());
    entity.keyValues = std::move(keys);
    ContextOf(L)->world->AddMapEntity(std::move(entity));
    lua_pushinteger(L, model);
    return 1;
}

int WorldClear(lua_State* L) {
    ContextOf(L)->world->Clear();
    return 0;
}

int WorldLoad(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    std::string error;
    if (ContextOf(L)->world->Load(path, &error)) {
        lua_pushboolean(L, 1);
        return 1;
    }
    lua_pushnil(L);
    lua_pushstring(L, error.c_str());
    return 2;
}

}  // namespace

void OpenWorldLibrary(lua_State* L, HostContext* context) {
    const luaL_Reg worldFunctions[] = {{"AddBox", WorldAddBox}, {"AddBrush", WorldAddBrush},
                                       {"AddEntity", WorldAddEntity}, {"AddMapEntity", WorldAddMapEntity},
                                       {"Clear", WorldClear},
                                       {"Load", WorldLoad}, {nullptr, nullptr}};
    SetLibrary(L, "world", worldFunctions, context);
}

}  // namespace qmhost
