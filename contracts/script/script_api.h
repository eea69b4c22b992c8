// The host's scripting interface as the module sees it. The game host (or the
// stand-in server) implements these three interfaces over its script states;
// the module only calls them, on the script thread.
#pragma once

#include <cstdint>

/// Opaque handle of one script state.
struct ScriptState;

/// A native function as the host calls it: returns the number of values it
/// pushed. Arguments are at stack indexes 1..n.
using NativeFunction = int (*)(ScriptState* state);

/// Host type ids.
enum ScriptTypeId : int {
    TYPE_NIL = 0,
    TYPE_STRING = 1,
    TYPE_NUMBER = 2,
    TYPE_TABLE = 3,
    TYPE_BOOL = 4,
    TYPE_FUNCTION = 5,
    TYPE_VECTOR = 8,
    NAV_TYPE_ID = 7456,
    NODE_TYPE_ID = 7457,
};

/// A handle on one script value. Every object obtained is Released once.
class ScriptObject {
public:
    /// Pushes the value onto its state's stack.
    virtual void Push() = 0;
    /// Drops the handle; the object must not be used afterwards.
    virtual void Release() = 0;
    /// table[name] = value, for a native function, a number or another object.
    virtual void SetField(const char* name, NativeFunction fn) = 0;
    virtual void SetField(const char* name, double number) = 0;
    virtual void SetField(const char* name, ScriptObject* value) = 0;
    /// table[index] = value.
    virtual void SetIndexed(double index, ScriptObject* value) = 0;
    /// table[name] / table[index] as a new object (nil object when absent or
    /// when this is not a table).
    virtual ScriptObject* GetField(const char* name) = 0;
    virtual ScriptObject* GetIndexed(double index) = 0;
    virtual int TypeId() = 0;
    virtual double ToNumber() = 0;
    /// Address held by a userdata or vector, null otherwise.
    virtual void* ToUserData() = 0;

protected:
    ~ScriptObject() = default;
};

/// One (key, value) pair of a table argument.
struct ScriptTableEntry {
    ScriptObject* key;
    ScriptObject* value;
};

/// A list of table entries from ArgTableEntries; give it back to
/// FreeTableEntries, which releases every object in it.
struct ScriptTableEntries {
    ScriptTableEntry* entries;
    int count;
};

class ModuleManager;

/// The operations on one script state. Every call is made on the script thread.
class ScriptHost {
public:
    virtual ModuleManager* GetModuleManager() = 0;
    virtual ScriptState* GetState() = 0;

    /// Raises "bad argument #i to 'NAME' (TYPE expected, got TYPE)" unless
    /// argument i has type id `type`. Does not return on failure.
    virtual void RequireArgType(int i, int type) = 0;
    virtual double ArgNumber(int i) = 0;
    /// Argument i truncated toward zero to an int32.
    virtual int32_t ArgInteger(int i) = 0;
    /// Truthiness of argument i (nil and false are false).
    virtual bool ArgBool(int i) = 0;
    /// Argument i as text; `length` receives its byte count. Valid during the call.
    virtual const char* ArgString(int i, int* length = nullptr) = 0;
    /// Address held by a userdata or vector argument, null when none.
    virtual void* ArgUserData(int i) = 0;
    virtual ScriptObject* ArgObject(int i) = 0;
    /// The entries of table argument i: integer keys 1..n first, in order,
    /// then the rest in the host's traversal order.
    virtual ScriptTableEntries ArgTableEntries(int i) = 0;
    virtual void FreeTableEntries(ScriptTableEntries entries) = 0;

    /// Pushes a number (single precision, as scripts see the module's numbers).
    virtual void PushNumber(float value) = 0;
    virtual void PushInteger(int32_t value) = 0;
    virtual void PushBool(bool value) = 0;
    virtual void PushString(const char* text) = 0;
    virtual void PushFunction(NativeFunction fn) = 0;
    virtual void PushObject(ScriptObject* object) = 0;
    virtual void PushRef(int32_t ref) = 0;
    /// Pushes a userdata holding `address` with that metatable (and its type id).
    virtual void PushUserData(ScriptObject* metatable, void* address) = 0;

    virtual void Pop(int count) = 0;
    virtual int TypeOf(int index) = 0;

    /// A lasting non-zero reference to the value at `index`. `popped` 1 removes
    /// the value from the stack (the module pushed it only to reference it).
    virtual int32_t MakeRef(int index, int popped) = 0;
    virtual void FreeRef(int32_t ref) = 0;

    /// Calls the function below the `nargs` top values, protected: an error is
    /// printed with its traceback and the caller goes on. The function and the
    /// arguments are removed; results are kept for GetReturn.
    virtual void CallFunction(int nargs, int nresults) = 0;
    /// Result i (from 0) of the last CallFunction, nil object when missing.
    virtual ScriptObject* GetReturn(int i) = 0;

    /// Raises a script error with `text`. Does not return.
    [[noreturn]] virtual void RaiseError(const char* text) = 0;

    virtual ScriptObject* NewTable() = 0;
    virtual ScriptObject* GetGlobal(const char* name) = 0;
    virtual void SetGlobal(const char* name, ScriptObject* value) = 0;
    /// The metatable of a userdata type, created on first use.
    virtual ScriptObject* FindMetaTable(const char* name, int typeId) = 0;

    virtual bool IsClient() = 0;
    virtual bool IsDedicatedServer() = 0;

protected:
    ~ScriptHost() = default;
};

class ModuleManager {
public:
    virtual ScriptHost* GetScriptHost(ScriptState* state) = 0;

protected:
    ~ModuleManager() = default;
};
