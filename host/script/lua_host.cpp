#include "lua_host.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

namespace qmhost {

namespace {

/// Userdata record of the module's types.
struct ModuleUserdata {
    void* address;
    int typeId;
};

class LuaObject final : public ScriptObject {
public:
    LuaObject(LuaScriptHost* host, int ref) : host_(host), ref_(ref) {}

    void Push() override { lua_rawgeti(L(), LUA_REGISTRYINDEX, ref_); }
    void Release() override {
        luaL_unref(L(), LUA_REGISTRYINDEX, ref_);
        host_->ObjectReleased();
        delete this;
    }
    void SetField(const char* name, NativeFunction fn) override {
        Push();
        if (lua_istable(L(), -1)) {
            host_->PushNamedFunction(fn, name);
            lua_setfield(L(), -2, name);
        }
        lua_pop(L(), 1);
    }
    void SetField(const char* name, double number) override {
        Push();
        if (lua_istable(L(), -1)) {
            lua_pushnumber(L(), number);
            lua_setfield(L(), -2, name);
        }
        lua_pop(L(), 1);
    }
    void SetField(const char* name, ScriptObject* value) override {
        Push();
        if (lua_istable(L(), -1)) {
            value->Push();
            lua_setfield(L(), -2, name);
        }
        lua_pop(L(), 1);
    }
    void SetIndexed(double index, ScriptObject* value) override {
        Push();
        if (lua_istable(L(), -1)) {
            lua_pushnumber(L(), index);
            value->Push();
            lua_settable(L(), -3);
        }
        lua_pop(L(), 1);
    }
    ScriptObject* GetField(const char* name) override {
        Push();
        if (lua_istable(L(), -1)) {
            lua_getfield(L(), -1, name);
        } else {
            lua_pushnil(L());
        }
        ScriptObject* result = host_->ObjectAt(-1);
        lua_pop(L(), 2);
        return result;
    }
    ScriptObject* GetIndexed(double index) override {
        Push();
        if (lua_istable(L(), -1)) {
            lua_pushnumber(L(), index);
            lua_gettable(L(), -2);
        } else {
            lua_pushnil(L());
        }
        ScriptObject* result = host_->ObjectAt(-1);
        lua_pop(L(), 2);
        return result;
    }
    int TypeId() override {
        Push();
        const int id = TypeIdAt(L(), -1);
        lua_pop(L(), 1);
        return id;
    }
    double ToNumber() override {
        Push();
        const double value = lua_tonumber(L(), -1);
        lua_pop(L(), 1);
        return value;
    }
    void* ToUserData() override {
        Push();
        void* address = host_->ArgUserData(lua_gettop(L()));
        lua_pop(L(), 1);
        return address;
    }

private:
    lua_State* L() const { return host_->L(); }
    LuaScriptHost* host_;
    int ref_;
};

// Raises `text` as a script error the way Lua's own C libraries do: prefixed
// with the calling script's "source:line: " (nothing when the caller is not a
// Lua function, as for a loader that require runs).
int RaiseWithWhere(lua_State* L, const char* text) {
    luaL_where(L, 1);
    lua_pushstring(L, text);
    lua_concat(L, 2);
    return lua_error(L);
}

// A script function the module calls for its results (the "Vector"
// constructor) may raise. The module cannot go on sensibly without the
// result, and must not be unwound halfway through its work either (it may
// hold objects, locks or half-built tables), so the error is kept here and
// raised in the calling script once the native function has returned. Each
// native call in progress has one; calls for effect only (job callbacks,
// hooks) print their errors and go on, as before.
struct PendingError {
    PendingError* outer = nullptr;
    bool set = false;
    std::string message;
};
PendingError* g_pendingError = nullptr;  // the innermost native call's; script thread only

// Installs a PendingError for the native call running in this frame.
class PendingErrorScope {
public:
    PendingErrorScope() {
        pending_.outer = g_pendingError;
        g_pendingError = &pending_;
    }
    // Also runs when the native function raises and the interpreter unwinds
    // this frame.
    ~PendingErrorScope() { Uninstall(); }
    PendingErrorScope(const PendingErrorScope&) = delete;
    PendingErrorScope& operator=(const PendingErrorScope&) = delete;

    void Uninstall() {
        if (g_pendingError == &pending_) g_pendingError = pending_.outer;
    }
    // Pushes the kept error and empties the scope (nothing is left to destroy
    // when lua_error then unwinds the frame); false when there is none.
    bool PushKept(lua_State* L) {
        if (!pending_.set) return false;
        lua_pushlstring(L, pending_.message.data(), pending_.message.size());
        std::string().swap(pending_.message);
        pending_.set = false;
        return true;
    }

private:
    PendingError pending_;
};

int NativeTrampoline(lua_State* L) {
    auto fn = reinterpret_cast<NativeFunction>(lua_touserdata(L, lua_upvalueindex(1)));
    PendingErrorScope scope;
    char message[512];
    try {
        const int results = fn(reinterpret_cast<ScriptState*>(L));
        scope.Uninstall();
        if (!scope.PushKept(L)) return results;
        return lua_error(L);
    } catch (const std::bad_alloc&) {
        std::snprintf(message, sizeof message, "out of memory");
    } catch (const std::exception& e) {
        std::snprintf(message, sizeof message, "%s", e.what());
    }
    // Script errors raised inside fn are the interpreter's own unwinding and
    // pass through the handlers above untouched.
    scope.Uninstall();
    return RaiseWithWhere(L, message);
}

int TracebackHandler(lua_State* L) {
    const char* message = lua_tostring(L, 1);
    if (!message) {
        if (luaL_callmeta(L, 1, "__tostring") && lua_isstring(L, -1)) {
            message = lua_tostring(L, -1);
        } else {
            message = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
        }
    }
    luaL_traceback(L, L, message, 1);
    return 1;
}

}  // namespace

// ------------------------------------------------------------------ helpers

namespace {

// The module's userdata types, keyed by their metatables: a table in the
// registry under a key of the host's own, which scripts cannot reach (there is
// no debug library). A userdata is one of the module's only when its
// metatable is one of these; a script cannot give userdata a metatable (only
// tables take setmetatable) nor make one of these (newproxy copies only the
// metatables of its own proxies). The metatables' "MetaID" and "MetaName"
// fields are for scripts to read and are never trusted: a script can rewrite
// them.
char g_moduleTypesKey;

void PushModuleTypes(lua_State* L) {
    lua_pushlightuserdata(L, &g_moduleTypesKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_istable(L, -1)) return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushlightuserdata(L, &g_moduleTypesKey);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

// The type id FindMetaTable gave the metatable on top of the stack, or 0 when
// it is not one of the module's; the stack is unchanged.
int ModuleTypeOfMetatable(lua_State* L) {
    PushModuleTypes(L);
    lua_pushvalue(L, -2);
    lua_rawget(L, -2);
    const int id = lua_type(L, -1) == LUA_TNUMBER ? static_cast<int>(lua_tonumber(L, -1)) : 0;
    lua_pop(L, 2);
    return id;
}

// The record of a module userdata at `index`, or null for any other value.
ModuleUserdata* ToModuleUserdata(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) return nullptr;
    const bool moduleType = ModuleTypeOfMetatable(L) != 0;
    lua_pop(L, 1);
    return moduleType ? static_cast<ModuleUserdata*>(lua_touserdata(L, index)) : nullptr;
}

}  // namespace

int TypeIdAt(lua_State* L, int index) {
    switch (lua_type(L, index)) {
        case LUA_TNONE:  // a missing argument reads as nil
        case LUA_TNIL: return TYPE_NIL;
        case LUA_TSTRING: return TYPE_STRING;
        case LUA_TNUMBER: return TYPE_NUMBER;
        case LUA_TTABLE: return TYPE_TABLE;
        case LUA_TBOOLEAN: return TYPE_BOOL;
        case LUA_TFUNCTION: return TYPE_FUNCTION;
        case LUA_TLIGHTUSERDATA: return 6;
        case LUA_TUSERDATA: {
            // The type the host stored in the value when it made it.
            if (ToHostVector(L, index)) return TYPE_VECTOR;
            if (const ModuleUserdata* ud = ToModuleUserdata(L, index)) return ud->typeId;
            return 7;
        }
        case LUA_TTHREAD: return 9;
        default: return 10;  // LuaJIT cdata
    }
}

namespace {

// Native code that calls a script function nests C frames the interpreter
// does not count: its own bound on C calls sees Lua calling C, not C calling
// Lua. A script function that calls the module, which calls the function
// again (a "Vector" global that reads a node's position, say), would run the
// C stack out and take the server down, pcall or not. So the nesting of
// protected calls is bounded here, at Lua's own bound on nested C calls
// (LUAI_MAXCCALLS, 200), far below what the C stack holds. Only the script
// thread ever calls into a state, so a plain counter does.
constexpr int kMaxNestedCalls = 200;
int g_nestedCalls = 0;

int RaiseStackOverflow(lua_State* L) { return luaL_error(L, "C stack overflow"); }

struct NestedCall {
    NestedCall() { ++g_nestedCalls; }
    ~NestedCall() { --g_nestedCalls; }
    NestedCall(const NestedCall&) = delete;
    NestedCall& operator=(const NestedCall&) = delete;
};

}  // namespace

namespace {

// True when the value at `index` can be called without an error of its own:
// a function, or a table or userdata whose "__call" is one.
bool IsCallable(lua_State* L, int index) {
    if (lua_isfunction(L, index)) return true;
    if (!luaL_getmetafield(L, index, "__call")) return false;
    const bool callable = lua_isfunction(L, -1);
    lua_pop(L, 1);
    return callable;
}

// The text of the error value on top of the stack (left there).
std::string ErrorText(lua_State* L) {
    if (const char* text = lua_tostring(L, -1)) return std::string(text, lua_objlen(L, -1));
    if (luaL_callmeta(L, -1, "__tostring")) {
        std::string text = lua_isstring(L, -1) ? lua_tostring(L, -1) : "(error object)";
        lua_pop(L, 1);
        return text;
    }
    return std::string("(error object is a ") + luaL_typename(L, -1) + " value)";
}

}  // namespace

bool CallForResults(lua_State* L, int nargs, int nresults) {
    const int function = lua_gettop(L) - nargs;
    // A value that cannot be called, or a call nested too deep, never runs a
    // script function: that failure stays the host's own, printed.
    if (!g_pendingError || g_nestedCalls >= kMaxNestedCalls || !IsCallable(L, function))
        return ProtectedCall(L, nargs, nresults);
    const NestedCall nested;
    if (lua_pcall(L, nargs, nresults, 0) == 0) return true;
    if (!g_pendingError->set) {
        g_pendingError->set = true;
        g_pendingError->message = ErrorText(L);
    }
    lua_pop(L, 1);
    return false;
}

bool ProtectedCall(lua_State* L, int nargs, int nresults) {
    if (g_nestedCalls >= kMaxNestedCalls) {
        // Too deep: the call becomes a script error raised where the function
        // would have run, reported with its traceback like any other error.
        lua_settop(L, lua_gettop(L) - nargs - 1);
        lua_pushcfunction(L, RaiseStackOverflow);
        nargs = 0;
    }
    const NestedCall nested;
    const int base = lua_gettop(L) - nargs;  // the function's index
    lua_pushcfunction(L, TracebackHandler);
    lua_insert(L, base);
    const int status = lua_pcall(L, nargs, nresults, base);
    lua_remove(L, base);
    if (status != 0) {
        std::fprintf(stderr, "%s\n", lua_tostring(L, -1) ? lua_tostring(L, -1) : "(error)");
        std::fflush(stderr);
        lua_pop(L, 1);
        return false;
    }
    return true;
}

void PushHostVector(lua_State* L, float x, float y, float z) {
    auto* v = static_cast<VectorData*>(lua_newuserdata(L, sizeof(VectorData)));
    v->x = x;
    v->y = y;
    v->z = z;
    luaL_getmetatable(L, kVectorMeta);
    lua_setmetatable(L, -2);
}

VectorData* ToHostVector(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) return nullptr;
    luaL_getmetatable(L, kVectorMeta);
    const bool isVector = lua_rawequal(L, -1, -2);
    lua_pop(L, 2);
    return isVector ? static_cast<VectorData*>(lua_touserdata(L, index)) : nullptr;
}

// ------------------------------------------------------------------ manager

ScriptHost* LuaModuleManager::GetScriptHost(ScriptState* state) {
    auto it = hosts_.find(reinterpret_cast<lua_State*>(state));
    return it == hosts_.end() ? nullptr : it->second;
}
void LuaModuleManager::Register(lua_State* L, LuaScriptHost* host) { hosts_[L] = host; }
void LuaModuleManager::Unregister(lua_State* L) { hosts_.erase(L); }

LuaModuleManager& ModuleManagerInstance() {
    static LuaModuleManager manager;
    return manager;
}

// ------------------------------------------------------------------ host

LuaScriptHost::LuaScriptHost(lua_State* L, const HostFacts& facts) : L_(L), facts_(facts) {
    typeNames_ = {{TYPE_NIL, "nil"},           {TYPE_STRING, "string"}, {TYPE_NUMBER, "number"},
                  {TYPE_TABLE, "table"},       {TYPE_BOOL, "boolean"},  {TYPE_FUNCTION, "function"},
                  {TYPE_VECTOR, "Vector"},     {6, "lightuserdata"},    {7, "userdata"},
                  {9, "thread"},               {10, "cdata"}};
    ModuleManagerInstance().Register(L, this);
}

LuaScriptHost::~LuaScriptHost() {
    for (int ref : lastReturns_) luaL_unref(L_, LUA_REGISTRYINDEX, ref);
    ModuleManagerInstance().Unregister(L_);
}

ModuleManager* LuaScriptHost::GetModuleManager() { return &ModuleManagerInstance(); }

std::string LuaScriptHost::TypeName(int typeId) const {
    auto it = typeNames_.find(typeId);
    return it == typeNames_.end() ? "userdata" : it->second;
}

void LuaScriptHost::RequireArgType(int i, int type) {
    const int actual = TypeIdAt(L_, i);
    if (actual == type) return;
    const std::string got = TypeName(actual);
    const char* function = "?";
    if (lua_isstring(L_, lua_upvalueindex(2))) function = lua_tostring(L_, lua_upvalueindex(2));
    char message[256];
    std::snprintf(message, sizeof message, "bad argument #%d to '%s' (%s expected, got %s)", i, function,
                  TypeName(type).c_str(), got.c_str());
    RaiseError(message);
}

double LuaScriptHost::ArgNumber(int i) { return lua_tonumber(L_, i); }

int32_t LuaScriptHost::ArgInteger(int i) {
    const double value = lua_tonumber(L_, i);
    // Truncation toward zero; NaN gives 0 and values beyond int32 saturate, so
    // no script number can make the conversion undefined.
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return 2147483647;
    if (value <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(value);
}

bool LuaScriptHost::ArgBool(int i) { return lua_toboolean(L_, i) != 0; }

const char* LuaScriptHost::ArgString(int i, int* length) {
    size_t size = 0;
    const char* text = lua_tolstring(L_, i, &size);
    if (length) *length = static_cast<int>(size);
    return text ? text : "";
}

void* LuaScriptHost::ArgUserData(int i) {
    if (lua_type(L_, i) != LUA_TUSERDATA) return nullptr;
    if (VectorData* v = ToHostVector(L_, i)) return v;
    const ModuleUserdata* ud = ToModuleUserdata(L_, i);
    return ud ? ud->address : nullptr;
}

ScriptObject* LuaScriptHost::ObjectAt(int i) {
    lua_pushvalue(L_, i);
    const int ref = luaL_ref(L_, LUA_REGISTRYINDEX);
    ++liveObjects_;
    return new LuaObject(this, ref);
}

ScriptObject* LuaScriptHost::ArgObject(int i) { return ObjectAt(i); }

ScriptTableEntries LuaScriptHost::ArgTableEntries(int i) {
    const int table = i < 0 ? lua_gettop(L_) + i + 1 : i;
    std::vector<ScriptTableEntry> entries;
    if (lua_istable(L_, table)) {
        int n = 0;
        for (;; ++n) {
            lua_rawgeti(L_, table, n + 1);
            if (lua_isnil(L_, -1)) {
                lua_pop(L_, 1);
                break;
            }
            lua_pushnumber(L_, n + 1);
            ScriptObject* key = ObjectAt(-1);
            lua_pop(L_, 1);
            ScriptObject* value = ObjectAt(-1);
            lua_pop(L_, 1);
            entries.push_back({key, value});
        }
        lua_pushnil(L_);
        while (lua_next(L_, table)) {
            bool listed = false;
            if (lua_type(L_, -2) == LUA_TNUMBER) {
                const double k = lua_tonumber(L_, -2);
                listed = k >= 1 && k <= n && k == std::floor(k);
            }
            if (!listed) entries.push_back({ObjectAt(-2), ObjectAt(-1)});
            lua_pop(L_, 1);
        }
    }
    ScriptTableEntries result{nullptr, static_cast<int>(entries.size())};
    if (!entries.empty()) {
        result.entries = new ScriptTableEntry[entries.size()];
        std::copy(entries.begin(), entries.end(), result.entries);
    }
    return result;
}

void LuaScriptHost::FreeTableEntries(ScriptTableEntries entries) {
    for (int k = 0; k < entries.count; ++k) {
        entries.entries[k].key->Release();
        entries.entries[k].value->Release();
    }
    delete[] entries.entries;
}

void LuaScriptHost::PushNumber(float value) { lua_pushnumber(L_, static_cast<double>(value)); }
void LuaScriptHost::PushInteger(int32_t value) { lua_pushinteger(L_, value); }
void LuaScriptHost::PushBool(bool value) { lua_pushboolean(L_, value ? 1 : 0); }
void LuaScriptHost::PushString(const char* text) { lua_pushstring(L_, text); }

void LuaScriptHost::PushNamedFunction(NativeFunction fn, const char* name) {
    functionNames_.emplace(fn, name);
    lua_pushlightuserdata(L_, reinterpret_cast<void*>(fn));
    lua_pushstring(L_, name);
    lua_pushcclosure(L_, NativeTrampoline, 2);
}

void LuaScriptHost::PushFunction(NativeFunction fn) {
    auto it = functionNames_.find(fn);
    PushNamedFunction(fn, it == functionNames_.end() ? "?" : it->second.c_str());
}

void LuaScriptHost::PushObject(ScriptObject* object) {
    if (object) {
        object->Push();
    } else {
        lua_pushnil(L_);
    }
}

void LuaScriptHost::PushRef(int32_t ref) { lua_rawgeti(L_, LUA_REGISTRYINDEX, ref); }

void LuaScriptHost::PushUserData(ScriptObject* metatable, void* address) {
    auto* ud = static_cast<ModuleUserdata*>(lua_newuserdata(L_, sizeof(ModuleUserdata)));
    ud->address = address;
    metatable->Push();
    // A metatable FindMetaTable did not make gives plain userdata.
    const int typeId = lua_istable(L_, -1) ? ModuleTypeOfMetatable(L_) : 0;
    ud->typeId = typeId != 0 ? typeId : 7;
    lua_setmetatable(L_, -2);
}

void LuaScriptHost::Pop(int count) { lua_pop(L_, count); }
int LuaScriptHost::TypeOf(int index) { return TypeIdAt(L_, index); }

int32_t LuaScriptHost::MakeRef(int index, int popped) {
    const int absolute = index < 0 ? lua_gettop(L_) + index + 1 : index;
    lua_pushvalue(L_, absolute);
    const int ref = luaL_ref(L_, LUA_REGISTRYINDEX);
    if (popped == 1) lua_remove(L_, absolute);
    return ref;
}

void LuaScriptHost::FreeRef(int32_t ref) { luaL_unref(L_, LUA_REGISTRYINDEX, ref); }

void LuaScriptHost::CallFunction(int nargs, int nresults) {
    for (int ref : lastReturns_) luaL_unref(L_, LUA_REGISTRYINDEX, ref);
    lastReturns_.clear();
    if (nresults < 0) nresults = 0;
    if (!(nresults > 0 ? CallForResults(L_, nargs, nresults) : ProtectedCall(L_, nargs, nresults))) return;
    // Keep the results for GetReturn and leave the stack as before the push.
    std::vector<int> refs(static_cast<std::size_t>(nresults));
    for (int k = nresults - 1; k >= 0; --k) refs[static_cast<std::size_t>(k)] = luaL_ref(L_, LUA_REGISTRYINDEX);
    lastReturns_ = std::move(refs);
}

ScriptObject* LuaScriptHost::GetReturn(int i) {
    if (i >= 0 && static_cast<std::size_t>(i) < lastReturns_.size()) {
        lua_rawgeti(L_, LUA_REGISTRYINDEX, lastReturns_[static_cast<std::size_t>(i)]);
    } else {
        lua_pushnil(L_);
    }
    ScriptObject* result = ObjectAt(-1);
    lua_pop(L_, 1);
    return result;
}

void LuaScriptHost::RaiseError(const char* text) {
    RaiseWithWhere(L_, text);
    __builtin_unreachable();
}

ScriptObject* LuaScriptHost::NewTable() {
    lua_newtable(L_);
    ScriptObject* result = ObjectAt(-1);
    lua_pop(L_, 1);
    return result;
}

ScriptObject* LuaScriptHost::GetGlobal(const char* name) {
    lua_getglobal(L_, name);
    ScriptObject* result = ObjectAt(-1);
    lua_pop(L_, 1);
    return result;
}

void LuaScriptHost::SetGlobal(const char* name, ScriptObject* value) {
    PushObject(value);
    lua_setglobal(L_, name);
}

ScriptObject* LuaScriptHost::FindMetaTable(const char* name, int typeId) {
    if (luaL_newmetatable(L_, name)) {
        PushModuleTypes(L_);
        lua_pushvalue(L_, -2);
        lua_pushnumber(L_, typeId);
        lua_rawset(L_, -3);
        lua_pop(L_, 1);
        lua_pushnumber(L_, typeId);
        lua_setfield(L_, -2, "MetaID");
        lua_pushstring(L_, name);
        lua_setfield(L_, -2, "MetaName");
        typeNames_[typeId] = name;
    }
    ScriptObject* result = ObjectAt(-1);
    lua_pop(L_, 1);
    return result;
}

}  // namespace qmhost
