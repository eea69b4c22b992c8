// The scripting interface of the stand-in server over a LuaJIT state.
//
// Values the module holds are ScriptObjects: each owns one registry
// reference and gives it back on Release. Userdata of the module's types are
// {address, type id} records whose metatable was made by FindMetaTable; the
// host's own Vector is a userdata of three floats with type id 8. A value's
// type id comes from the value: from which of the host's metatables it has
// (scripts cannot change a userdata's metatable) and the id stored in it,
// never from a metatable's fields, which scripts can rewrite. Native
// functions run inside a C closure that carries the function pointer and the
// name it was registered under (for argument errors), and turns C++
// exceptions into script errors so that none reaches the interpreter.
#pragma once

#include <lua.hpp>

#include <string>
#include <unordered_map>
#include <vector>

#include "script/script_api.h"

namespace qmhost {

struct HostFacts {
    bool client = false;
    bool dedicated = false;
};

class LuaScriptHost;

/// One per process: maps state handles to their hosts.
class LuaModuleManager final : public ModuleManager {
public:
    ScriptHost* GetScriptHost(ScriptState* state) override;
    void Register(lua_State* L, LuaScriptHost* host);
    void Unregister(lua_State* L);

private:
    std::unordered_map<lua_State*, LuaScriptHost*> hosts_;
};

LuaModuleManager& ModuleManagerInstance();

class LuaScriptHost final : public ScriptHost {
public:
    LuaScriptHost(lua_State* L, const HostFacts& facts);
    ~LuaScriptHost();
    LuaScriptHost(const LuaScriptHost&) = delete;
    LuaScriptHost& operator=(const LuaScriptHost&) = delete;

    lua_State* L() const { return L_; }

    ModuleManager* GetModuleManager() override;
    ScriptState* GetState() override { return reinterpret_cast<ScriptState*>(L_); }
    void RequireArgType(int i, int type) override;
    double ArgNumber(int i) override;
    int32_t ArgInteger(int i) override;
    bool ArgBool(int i) override;
    const char* ArgString(int i, int* length) override;
    void* ArgUserData(int i) override;
    ScriptObject* ArgObject(int i) override;
    ScriptTableEntries ArgTableEntries(int i) override;
    void FreeTableEntries(ScriptTableEntries entries) override;
    void PushNumber(float value) override;
    void PushInteger(int32_t value) override;
    void PushBool(bool value) override;
    void PushString(const char* text) override;
    void PushFunction(NativeFunction fn) override;
    void PushObject(ScriptObject* object) override;
    void PushRef(int32_t ref) override;
    void PushUserData(ScriptObject* metatable, void* address) override;
    void Pop(int count) override;
    int TypeOf(int index) override;
    int32_t MakeRef(int index, int popped) override;
    void FreeRef(int32_t ref) override;
    void CallFunction(int nargs, int nresults) override;
    ScriptObject* GetReturn(int i) override;
    [[noreturn]] void RaiseError(const char* text) override;
    ScriptObject* NewTable() override;
    ScriptObject* GetGlobal(const char* name) override;
    void SetGlobal(const char* name, ScriptObject* value) override;
    ScriptObject* FindMetaTable(const char* name, int typeId) override;
    bool IsClient() override { return facts_.client; }
    bool IsDedicatedServer() override { return facts_.dedicated; }

    /// Pushes a native function as a closure named `name`.
    void PushNamedFunction(NativeFunction fn, const char* name);
    /// A new object for the value at stack index i (the stack is unchanged).
    ScriptObject* ObjectAt(int i);
    /// The name of a type id, as argument errors show it.
    std::string TypeName(int typeId) const;
    /// Live ScriptObjects, for leak tests.
    int LiveObjects() const { return liveObjects_; }
    void ObjectReleased() { --liveObjects_; }

private:
    lua_State* L_;
    HostFacts facts_;
    std::vector<int> lastReturns_;  // registry refs of the last CallFunction's results
    std::unordered_map<int, std::string> typeNames_;
    std::unordered_map<NativeFunction, std::string> functionNames_;
    int liveObjects_ = 0;
};

/// Type id of the value at `index` (host.md numbering).
int TypeIdAt(lua_State* L, int index);

/// Runs the function at the top of the stack (below its `nargs` arguments)
/// with a traceback handler. On error prints the message and traceback to
/// stderr, leaves nothing, and returns false; on success leaves `nresults`.
/// Calls nested more than 200 deep (native code calling a script function
/// that calls native code again...) fail with the error "C stack overflow"
/// instead of running the function.
bool ProtectedCall(lua_State* L, int nargs, int nresults);
/// Like ProtectedCall, for a call whose results the caller needs, made by a
/// native function running for a script: an error raised inside the called
/// function is not printed but raised in the calling script once the native
/// function returns (the first such error of that native call). A value that
/// cannot be called, a call nested too deep, and a call outside any native
/// function fail as in ProtectedCall.
bool CallForResults(lua_State* L, int nargs, int nresults);

/// Registry key of the Vector metatable.
constexpr const char* kVectorMeta = "Vector";
struct VectorData {
    float x, y, z;
};
/// Pushes a new host vector.
void PushHostVector(lua_State* L, float x, float y, float z);
/// The vector at index, or null.
VectorData* ToHostVector(lua_State* L, int index);

}  // namespace qmhost
