// Vector: the host's vector type (type id 8), a userdata of three floats with
// arithmetic metamethods and Length, Distance and Dot.
#include <cmath>
#include <cstring>

#include "host_libs_local.h"

namespace qmhost {

VectorData* CheckVector(lua_State* L, int index) {
    VectorData* v = ToHostVector(L, index);
    if (!v) luaL_typerror(L, index, "Vector");
    return v;
}

namespace {

int VectorNew(lua_State* L) {
    const float x = static_cast<float>(luaL_optnumber(L, 1, 0.0));
    const float y = static_cast<float>(luaL_optnumber(L, 2, 0.0));
    const float z = static_cast<float>(luaL_optnumber(L, 3, 0.0));
    PushHostVector(L, x, y, z);
    return 1;
}

int VectorIndex(lua_State* L) {
    VectorData* v = CheckVector(L, 1);
    if (lua_type(L, 2) == LUA_TSTRING) {
        const char* key = lua_tostring(L, 2);
        if (key[0] && !key[1]) {
            switch (key[0]) {
                case 'x': lua_pushnumber(L, v->x); return 1;
                case 'y': lua_pushnumber(L, v->y); return 1;
                case 'z': lua_pushnumber(L, v->z); return 1;
                default: break;
            }
        }
    }
    luaL_getmetatable(L, kVectorMeta);
    lua_getfield(L, -1, "__methods");
    lua_pushvalue(L, 2);
    lua_rawget(L, -2);
    return 1;
}

int VectorNewIndex(lua_State* L) {
    VectorData* v = CheckVector(L, 1);
    const char* key = luaL_checkstring(L, 2);
    const float value = static_cast<float>(luaL_checknumber(L, 3));
    if (std::strcmp(key, "x") == 0) v->x = value;
    else if (std::strcmp(key, "y") == 0) v->y = value;
    else if (std::strcmp(key, "z") == 0) v->z = value;
    else return luaL_error(L, "Vector has no field '%s'", key);
    return 0;
}

int VectorAdd(lua_State* L) {
    VectorData* a = CheckVector(L, 1);
    VectorData* b = CheckVector(L, 2);
    PushHostVector(L, a->x + b->x, a->y + b->y, a->z + b->z);
    return 1;
}
int VectorSub(lua_State* L) {
    VectorData* a = CheckVector(L, 1);
    VectorData* b = CheckVector(L, 2);
    PushHostVector(L, a->x - b->x, a->y - b->y, a->z - b->z);
    return 1;
}
int VectorMul(lua_State* L) {
    if (lua_type(L, 1) == LUA_TNUMBER) lua_insert(L, 2);  // number * vector
    VectorData* a = CheckVector(L, 1);
    const float s = static_cast<float>(luaL_checknumber(L, 2));
    PushHostVector(L, a->x * s, a->y * s, a->z * s);
    return 1;
}
int VectorDiv(lua_State* L) {
    VectorData* a = CheckVector(L, 1);
    const float s = static_cast<float>(luaL_checknumber(L, 2));
    PushHostVector(L, a->x / s, a->y / s, a->z / s);
    return 1;
}
int VectorEq(lua_State* L) {
    VectorData* a = ToHostVector(L, 1);
    VectorData* b = ToHostVector(L, 2);
    lua_pushboolean(L, a && b && a->x == b->x && a->y == b->y && a->z == b->z);
    return 1;
}
int VectorUnm(lua_State* L) {
    VectorData* a = CheckVector(L, 1);
    PushHostVector(L, -a->x, -a->y, -a->z);
    return 1;
}
int VectorToString(lua_State* L) {
    VectorData* a = CheckVector(L, 1);
    lua_pushfstring(L, "%f %f %f", static_cast<double>(a->x), static_cast<double>(a->y), static_cast<double>(a->z));
    return 1;
}
int VectorLength(lua_State* L) {
    VectorData* a = CheckVector(L, 1);
    lua_pushnumber(L, std::sqrt(a->x * a->x + a->y * a->y + a->z * a->z));
    return 1;
}
int VectorDistance(lua_State* L) {
    VectorData* a = CheckVector(L, 1);
    VectorData* b = CheckVector(L, 2);
    const float dx = a->x - b->x, dy = a->y - b->y, dz = a->z - b->z;
    lua_pushnumber(L, std::sqrt(dx * dx + dy * dy + dz * dz));
    return 1;
}
int VectorDot(lua_State* L) {
    VectorData* a = CheckVector(L, 1);
    VectorData* b = CheckVector(L, 2);
    lua_pushnumber(L, a->x * b->x + a->y * b->y + a->z * b->z);
    return 1;
}

}  // namespace

void OpenVectorLibrary(lua_State* L) {
    luaL_newmetatable(L, kVectorMeta);
    lua_pushnumber(L, TYPE_VECTOR);
    lua_setfield(L, -2, "MetaID");
    lua_pushstring(L, "Vector");
    lua_setfield(L, -2, "MetaName");
    const luaL_Reg meta[] = {{"__index", VectorIndex}, {"__newindex", VectorNewIndex}, {"__add", VectorAdd},
                             {"__sub", VectorSub},     {"__mul", VectorMul},           {"__div", VectorDiv},
                             {"__eq", VectorEq},       {"__unm", VectorUnm},           {"__tostring", VectorToString},
                             {nullptr, nullptr}};
    luaL_register(L, nullptr, meta);
    lua_newtable(L);
    const luaL_Reg methods[] = {
        {"Length", VectorLength}, {"Distance", VectorDistance}, {"Dot", VectorDot}, {nullptr, nullptr}};
    luaL_register(L, nullptr, methods);
    lua_setfield(L, -2, "__methods");
    lua_pop(L, 1);
    lua_register(L, "Vector", VectorNew);
}

}  // namespace qmhost
