/*
 * Converts between script arguments or stack values and Nav, Node and vector data. Readers take a
 * userdata's address or copy its floats out; pushers wrap a record under its metatable or call the
 * script global "Vector". All of them reach the host through HostOf, so g_moduleManager must be
 * set first.
 */
#include "script/bridge.h"

#include <cstring>

ModuleManager* g_moduleManager = nullptr;
int32_t g_vectorFunctionRef = 0;

Nav* ArgNav(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    void* address = host->ArgUserData(1);
    if (!address) host->RaiseError("Invalid Nav");
    return static_cast<Nav*>(address);
}

Node* ArgNode(ScriptState* state, int i) { return static_cast<Node*>(HostOf(state)->ArgUserData(i)); }

Vector ArgVector(ScriptState* state, int i) {
    Vector v;
    // Copying the bytes leaves the result independent of the userdata's lifetime; a null address
    // skips the copy.
    if (const void* floats = HostOf(state)->ArgUserData(i)) std::memcpy(&v, floats, sizeof v);
    return v;
}

static void PushRecord(ScriptState* state, const char* typeName, int typeId, void* record) {
    ScriptHost* host = HostOf(state);
    // Null becomes false, so no userdata ever wraps a null record.
    if (!record) {
        host->PushBool(false);
        return;
    }
    ScriptObject* meta = host->FindMetaTable(typeName, typeId);
    host->PushUserData(meta, record);
    meta->Release();
}

void PushNav(ScriptState* state, Nav* nav) { PushRecord(state, "Nav", NAV_TYPE_ID, nav); }
void PushNode(ScriptState* state, Node* node) { PushRecord(state, "Node", NODE_TYPE_ID, node); }

ScriptObject* MakeVector(ScriptState* state, float x, float y, float z) {
    ScriptHost* host = HostOf(state);
    // Zero means no reference exists yet; once made, its number is reused by later calls.
    if (g_vectorFunctionRef == 0) {
        ScriptObject* global = host->GetGlobal("Vector");
        global->Push();
        g_vectorFunctionRef = host->MakeRef(-1, 1);
        global->Release();
    }
    host->PushRef(g_vectorFunctionRef);
    if (host->TypeOf(-1) != TYPE_FUNCTION) {
        // The referenced value is not callable: the call below uses the
        // global's current value instead (the reference is not renewed).
        host->Pop(1);
        ScriptObject* global = host->GetGlobal("Vector");
        host->PushObject(global);
        global->Release();
    }
    // The three pushes must match the argument count given to CallFunction.
    host->PushNumber(x);
    host->PushNumber(y);
    host->PushNumber(z);
    host->CallFunction(3, 1);
    return host->GetReturn(0);
}

void PushVector(ScriptState* state, float x, float y, float z) {
    ScriptObject* vector = MakeVector(state, x, y, z);
    HostOf(state)->PushObject(vector);
    // MakeVector leaves the release to its caller, done here after the push.
    vector->Release();
}
