// Conversions between script values and the module's records: Nav and Node
// userdata and the host's vectors. Script thread only.
#pragma once

#include <cstdint>

#include "engine/vector.h"
#include "script/script_api.h"

struct Nav;
struct Node;

/// The module manager given to gmod_open; every host operation starts with
/// GetScriptHost of the calling state on it.
extern ModuleManager* g_moduleManager;
/// Reference to the global "Vector" function, made on the first vector push;
/// 0 = none. Freed at shutdown.
extern int32_t g_vectorFunctionRef;

inline ScriptHost* HostOf(ScriptState* state) { return g_moduleManager->GetScriptHost(state); }

/// A script number truncated toward zero to int32; NaN gives 0 and values
/// beyond the int32 range saturate, so no number makes the conversion undefined.
inline int32_t TruncateToInt32(double value) {
    if (value != value) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

/// Requires the type id of each argument in order, from argument 1 on
/// (RequireArgType, which raises on the first mismatch).
template <typename... Types>
void RequireArgTypes(ScriptHost* host, Types... types) {
    int i = 0;
    (host->RequireArgType(++i, static_cast<int>(types)), ...);
}

/// The Nav held by argument 1; raises "Invalid Nav" when it holds none.
Nav* ArgNav(ScriptState* state);
/// The Node held by argument i (after its type check), or null.
Node* ArgNode(ScriptState* state, int i);
/// The vector argument i (after its type check), copied; (0,0,0) when absent.
Vector ArgVector(ScriptState* state, int i);
/// Pushes the Nav userdata, or false for none.
void PushNav(ScriptState* state, Nav* nav);
/// Pushes the Node userdata, or false for none.
void PushNode(ScriptState* state, Node* node);
/// A new host vector built by the script global "Vector"; the caller releases it.
ScriptObject* MakeVector(ScriptState* state, float x, float y, float z);
/// Pushes a new host vector.
void PushVector(ScriptState* state, float x, float y, float z);
inline void PushVector(ScriptState* state, const Vector& v) { PushVector(state, v.x, v.y, v.z); }
