#include "host_libs.h"

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "collision.h"
#include "engine/base.h"
#include "engine/interfaces.h"
#include "engine/trace.h"
#include "filesystem/safe_path.h"

namespace qmhost {

namespace {

HostContext* ContextOf(lua_State* L) {
    return static_cast<HostContext*>(lua_touserdata(L, lua_upvalueindex(1)));
}

void SetFunctions(lua_State* L, const luaL_Reg* functions, HostContext* context) {
    for (; functions->name; ++functions) {
        lua_pushlightuserdata(L, context);
        lua_pushcclosure(L, functions->func, 1);
        lua_setfield(L, -2, functions->name);
    }
}

// ------------------------------------------------------------------ Vector

VectorData* CheckVector(lua_State* L, int index) {
    VectorData* v = ToHostVector(L, index);
    if (!v) luaL_typerror(L, index, "Vector");
    return v;
}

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

void OpenVector(lua_State* L) {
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

// ------------------------------------------------------------------ host, clock, console

int HostTick(lua_State* L) {
    HostContext* context = ContextOf(L);
    CheckTimeLimit(L, context);
    RunTick(L);
    return 0;
}

int HostQuit(lua_State* L) {
    HostContext* context = ContextOf(L);
    context->quitRequested = true;
    context->quitCode = static_cast<int>(luaL_optinteger(L, 1, 0));
    return 0;
}

int HostLibraryLookups(lua_State* L) {
    HostContext* context = ContextOf(L);
    const std::string list = context->libraryLookups ? context->libraryLookups() : std::string();
    lua_pushstring(L, list.c_str());
    return 1;
}

int HostInterfaceRequests(lua_State* L) {
    HostContext* context = ContextOf(L);
    const std::string list = context->interfaceRequests ? context->interfaceRequests() : std::string();
    lua_pushstring(L, list.c_str());
    return 1;
}

int CurTime(lua_State* L) {
    HostContext* context = ContextOf(L);
    lua_pushnumber(L, context->clock ? context->clock() : 0.0);
    return 1;
}

int HostMsg(lua_State* L) {
    ::Msg(luaL_checkstring(L, 1));
    return 0;
}

// ------------------------------------------------------------------ file

bool ResolveName(lua_State* L, int index, std::string* path) {
    size_t length = 0;
    const char* name = luaL_checklstring(L, index, &length);
    return qmfs::ResolveUnderRoot(ContextOf(L)->dataRoot, std::string_view(name, length), path);
}

int FileWrite(lua_State* L) {
    std::string path;
    const bool allowed = ResolveName(L, 1, &path);
    size_t size = 0;
    const char* data = luaL_checklstring(L, 2, &size);
    if (!allowed) {
        lua_pushboolean(L, 0);
        return 1;
    }
    const std::string& root = ContextOf(L)->dataRoot;
    ::mkdir(root.c_str(), 0755);
    for (std::size_t i = path.find('/', root.size() + 1); i != std::string::npos; i = path.find('/', i + 1))
        ::mkdir(path.substr(0, i).c_str(), 0755);
    FILE* file = std::fopen(path.c_str(), "wb");
    bool ok = file && std::fwrite(data, 1, size, file) == size;
    if (file) ok = std::fclose(file) == 0 && ok;
    lua_pushboolean(L, ok);
    return 1;
}

int FileRead(lua_State* L) {
    std::string path;
    struct stat info;
    if (!ResolveName(L, 1, &path) || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        lua_pushnil(L);
        return 1;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        lua_pushnil(L);
        return 1;
    }
    std::ostringstream contents;
    contents << in.rdbuf();
    const std::string data = contents.str();
    lua_pushlstring(L, data.data(), data.size());
    return 1;
}

int FileExists(lua_State* L) {
    std::string path;
    struct stat info;
    lua_pushboolean(L, ResolveName(L, 1, &path) && ::stat(path.c_str(), &info) == 0);
    return 1;
}

int FileDelete(lua_State* L) {
    std::string path;
    lua_pushboolean(L, ResolveName(L, 1, &path) && std::remove(path.c_str()) == 0);
    return 1;
}

// ------------------------------------------------------------------ util traces

// The same decision the module's filter makes: entities of collision group 5
// are passed through.
class ScriptTraceFilter final : public CTraceFilter {
public:
    explicit ScriptTraceFilter(IEngineTrace* trace) : trace_(trace) {}
    bool DecideHit(IHandleEntity* entity, int) override {
        ICollideable* collideable = trace_->GetCollideable(entity);
        return !collideable || collideable->GetCollisionGroup() != 5;
    }

private:
    IEngineTrace* trace_;
};

bool FieldVector(lua_State* L, int table, const char* name, Vector* out) {
    lua_getfield(L, table, name);
    VectorData* v = ToHostVector(L, -1);
    if (v) *out = Vector(v->x, v->y, v->z);
    lua_pop(L, 1);
    return v != nullptr;
}

int DoTrace(lua_State* L, bool hull) {
    HostContext* context = ContextOf(L);
    luaL_checktype(L, 1, LUA_TTABLE);
    Vector start, end, mins, maxs;
    if (!FieldVector(L, 1, "start", &start)) return luaL_error(L, "trace: 'start' must be a Vector");
    if (!FieldVector(L, 1, "endpos", &end)) return luaL_error(L, "trace: 'endpos' must be a Vector");
    if (hull) {
        if (!FieldVector(L, 1, "mins", &mins)) return luaL_error(L, "trace: 'mins' must be a Vector");
        if (!FieldVector(L, 1, "maxs", &maxs)) return luaL_error(L, "trace: 'maxs' must be a Vector");
    }
    lua_getfield(L, 1, "mask");
    const uint32_t mask = lua_isnumber(L, -1) ? static_cast<uint32_t>(static_cast<int64_t>(lua_tonumber(L, -1)))
                                              : 81931u;
    lua_pop(L, 1);

    TraceRayDesc ray;
    if (hull) {
        InitBoxRay(ray, start, end, mins, maxs);
    } else {
        InitLineRay(ray, start, end);
    }
    TraceResult result{};
    if (context->engineTrace) {
        ScriptTraceFilter filter(context->engineTrace);
        context->engineTrace->CastRay(ray, mask, &filter, &result);
    } else if (context->world) {
        // Without the engine library the world is traced directly, with the
        // same filter decision.
        qmcol::TraceQuery query;
        query.start = {ray.start.x, ray.start.y, ray.start.z};
        query.end = {ray.start.x + ray.delta.x, ray.start.y + ray.delta.y, ray.start.z + ray.delta.z};
        if (!ray.isRay) {
            query.mins = {-ray.extents.x, -ray.extents.y, -ray.extents.z};
            query.maxs = {ray.extents.x, ray.extents.y, ray.extents.z};
        }
        query.mask = mask;
        qmcol::TraceHit hit;
        context->world->Trace(
            query, [](void*, int, int group, uint32_t) { return group != 5; }, nullptr, &hit);
        result.fraction = hit.fraction;
        const Vector origin = start;
        result.endPos = hit.fraction == 1.0f ? end : origin + (end - origin) * hit.fraction;
        result.normal = Vector(hit.normal.x, hit.normal.y, hit.normal.z);
        result.startSolid = hit.startSolid;
        result.allSolid = hit.allSolid;
    } else {
        result.fraction = 1.0f;
        result.endPos = end;
    }
    lua_createtable(L, 0, 6);
    lua_pushboolean(L, result.fraction < 1.0f || result.startSolid || result.allSolid);
    lua_setfield(L, -2, "Hit");
    PushHostVector(L, result.endPos.x, result.endPos.y, result.endPos.z);
    lua_setfield(L, -2, "HitPos");
    PushHostVector(L, result.normal.x, result.normal.y, result.normal.z);
    lua_setfield(L, -2, "HitNormal");
    lua_pushnumber(L, result.fraction);
    lua_setfield(L, -2, "Fraction");
    lua_pushboolean(L, result.startSolid);
    lua_setfield(L, -2, "StartSolid");
    lua_pushboolean(L, result.allSolid);
    lua_setfield(L, -2, "AllSolid");
    return 1;
}

int TraceLine(lua_State* L) { return DoTrace(L, false); }
int TraceHull(lua_State* L) { return DoTrace(L, true); }

// ------------------------------------------------------------------ world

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

// ------------------------------------------------------------------ ents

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

// ------------------------------------------------------------------ require("quillmoor")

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

int Traceback(lua_State* L) {
    const char* message = lua_tostring(L, 1);
    luaL_traceback(L, L, message ? message : "(error object is not a string)", 1);
    return 1;
}

int PrintError(lua_State* L) {
    std::fprintf(stderr, "%s\n", luaL_checkstring(L, 1));
    std::fflush(stderr);
    return 0;
}

const char* kPrelude = R"lua(
local traceback, print_error, find_by_class = ...

-- hook: ordered per event, so hooks run in the order they were added.
local events = {}
hook = {}
function hook.Add(event, name, fn)
  if type(event) ~= "string" then error("bad argument #1 to 'Add' (string expected, got " .. type(event) .. ")", 2) end
  if name == nil then error("bad argument #2 to 'Add' (name expected, got nil)", 2) end
  if type(fn) ~= "function" then error("bad argument #3 to 'Add' (function expected, got " .. type(fn) .. ")", 2) end
  local e = events[event]
  if not e then e = { order = {}, fns = {} }; events[event] = e end
  if e.fns[name] == nil then e.order[#e.order + 1] = name end
  e.fns[name] = fn
end
function hook.Remove(event, name)
  local e = events[event]
  if not e or e.fns[name] == nil then return end
  e.fns[name] = nil
  for i, n in ipairs(e.order) do
    if n == name then table.remove(e.order, i) break end
  end
end
function hook.GetTable()
  local t = {}
  for event, e in pairs(events) do
    t[event] = {}
    for name, fn in pairs(e.fns) do t[event][name] = fn end
  end
  return t
end
function hook.Run(event, ...)
  local e = events[event]
  if not e then return end
  local order = { unpack(e.order) }   -- hooks may add or remove hooks while running
  for _, name in ipairs(order) do
    local fn = e.fns[name]
    if fn then
      local result = { xpcall(fn, traceback, ...) }
      if not result[1] then
        print_error("[hook " .. tostring(event) .. " " .. tostring(name) .. "] " .. tostring(result[2]))
      elseif result[2] ~= nil then
        return unpack(result, 2, table.maxn(result))
      end
    end
  end
end

-- ents: map entities from the loaded map.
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

void OpenHostLibraries(lua_State* L, HostContext* context) {
    // Standard libraries scripts may use; io, file loading, os.execute and
    // the ffi stay closed (scripts use file.*).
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
    // require finds only what the host offers: the module, and Lua files next
    // to the running script.
    lua_getglobal(L, "package");
    lua_pushnil(L);
    lua_setfield(L, -2, "loadlib");
    lua_pushstring(L, "");
    lua_setfield(L, -2, "cpath");
    lua_pushstring(L, (context->scriptDir + "/?.lua").c_str());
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

    OpenVector(L);

    lua_newtable(L);
    const luaL_Reg hostFunctions[] = {
        {"Tick", HostTick}, {"Quit", HostQuit}, {"LibraryLookups", HostLibraryLookups},
        {"InterfaceRequests", HostInterfaceRequests}, {nullptr, nullptr}};
    SetFunctions(L, hostFunctions, context);
    lua_setglobal(L, "host");

    lua_pushlightuserdata(L, context);
    lua_pushcclosure(L, CurTime, 1);
    lua_setglobal(L, "CurTime");
    lua_pushcfunction(L, HostMsg);
    lua_setglobal(L, "Msg");

    lua_newtable(L);
    const luaL_Reg fileFunctions[] = {
        {"Write", FileWrite}, {"Read", FileRead}, {"Exists", FileExists}, {"Delete", FileDelete}, {nullptr, nullptr}};
    SetFunctions(L, fileFunctions, context);
    lua_setglobal(L, "file");

    lua_newtable(L);
    const luaL_Reg utilFunctions[] = {{"TraceLine", TraceLine}, {"TraceHull", TraceHull}, {nullptr, nullptr}};
    SetFunctions(L, utilFunctions, context);
    lua_setglobal(L, "util");

    lua_newtable(L);
    const luaL_Reg worldFunctions[] = {{"AddBox", WorldAddBox}, {"AddBrush", WorldAddBrush},
                                       {"AddEntity", WorldAddEntity}, {"Clear", WorldClear},
                                       {"Load", WorldLoad}, {nullptr, nullptr}};
    SetFunctions(L, worldFunctions, context);
    lua_setglobal(L, "world");

    if (luaL_loadbuffer(L, kPrelude, std::strlen(kPrelude), "=host") != 0) {
        std::fprintf(stderr, "host prelude: %s\n", lua_tostring(L, -1));
        lua_pop(L, 1);
        return;
    }
    lua_pushcfunction(L, Traceback);
    lua_pushcfunction(L, PrintError);
    lua_pushlightuserdata(L, context);
    lua_pushcclosure(L, FindByClassRaw, 1);
    lua_call(L, 3, 0);
}

void RunTick(lua_State* L) {
    lua_getglobal(L, "hook");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_getfield(L, -1, "Run");
    lua_remove(L, -2);
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_pushstring(L, "Think");
    ProtectedCall(L, 1, 0);
}

void CheckTimeLimit(lua_State* L, HostContext* context) {
    if (context->clock && context->clock() >= context->maxSeconds) {
        context->timedOut = true;
        luaL_error(L, "time limit of %f seconds reached", context->maxSeconds);
    }
}

}  // namespace qmhost
