// Every script function and method the module registers, by table. Each
// takes the calling state and returns the number of values it pushed. They
// are defined by the layer that owns them (graph, generation, pathfinding,
// jobs, territory, persistence); start-up registers those that are built.
#pragma once

#include <cstddef>

#include "script/script_api.h"

#define QM_SCRIPT_FUNCTION(name) __attribute__((weak)) int name(ScriptState* state)

// nav library
QM_SCRIPT_FUNCTION(NavLib_Create);
QM_SCRIPT_FUNCTION(NavLib_Poll);

// Nav methods
QM_SCRIPT_FUNCTION(NavMethod_GetNodeByID);
QM_SCRIPT_FUNCTION(NavMethod_GetNodes);
QM_SCRIPT_FUNCTION(NavMethod_GetNearestNodes);
QM_SCRIPT_FUNCTION(NavMethod_GetNodeTotal);
QM_SCRIPT_FUNCTION(NavMethod_AddWalkableSeed);
QM_SCRIPT_FUNCTION(NavMethod_ClearWalkableSeeds);
QM_SCRIPT_FUNCTION(NavMethod_SetupMaxDistance);
QM_SCRIPT_FUNCTION(NavMethod_Generate);
QM_SCRIPT_FUNCTION(NavMethod_FullGeneration);
QM_SCRIPT_FUNCTION(NavMethod_IsGenerated);
QM_SCRIPT_FUNCTION(NavMethod_FindPath);
QM_SCRIPT_FUNCTION(NavMethod_FindPathHull);
QM_SCRIPT_FUNCTION(NavMethod_GetHeuristic);
QM_SCRIPT_FUNCTION(NavMethod_GetStart);
QM_SCRIPT_FUNCTION(NavMethod_GetEnd);
QM_SCRIPT_FUNCTION(NavMethod_SetHeuristic);
QM_SCRIPT_FUNCTION(NavMethod_SetStart);
QM_SCRIPT_FUNCTION(NavMethod_SetEnd);
QM_SCRIPT_FUNCTION(NavMethod_GetNode);
QM_SCRIPT_FUNCTION(NavMethod_GetClosestNode);
QM_SCRIPT_FUNCTION(NavMethod_Save);
QM_SCRIPT_FUNCTION(NavMethod_Load);
QM_SCRIPT_FUNCTION(NavMethod_Flood);
QM_SCRIPT_FUNCTION(NavMethod_GetTerritory);
QM_SCRIPT_FUNCTION(NavMethod_GetDiagonal);
QM_SCRIPT_FUNCTION(NavMethod_SetDiagonal);
QM_SCRIPT_FUNCTION(NavMethod_GetGridSize);
QM_SCRIPT_FUNCTION(NavMethod_SetGridSize);
QM_SCRIPT_FUNCTION(NavMethod_GetMask);
QM_SCRIPT_FUNCTION(NavMethod_SetMask);
QM_SCRIPT_FUNCTION(NavMethod_CreateNode);
QM_SCRIPT_FUNCTION(NavMethod_RemoveNode);

// Node methods and metamethods
QM_SCRIPT_FUNCTION(NodeMethod_GetID);
QM_SCRIPT_FUNCTION(NodeMethod_GetPos);
QM_SCRIPT_FUNCTION(NodeMethod_GetNormal);
QM_SCRIPT_FUNCTION(NodeMethod_GetConnections);
QM_SCRIPT_FUNCTION(NodeMethod_GetScoreF);
QM_SCRIPT_FUNCTION(NodeMethod_GetScoreG);
QM_SCRIPT_FUNCTION(NodeMethod_IsConnected);
QM_SCRIPT_FUNCTION(NodeMethod_IsDisabled);
QM_SCRIPT_FUNCTION(NodeMethod_SetDisabled);
QM_SCRIPT_FUNCTION(NodeMethod_SetNormal);
QM_SCRIPT_FUNCTION(NodeMethod_SetPos);
QM_SCRIPT_FUNCTION(NodeMethod_ConnectTo);
QM_SCRIPT_FUNCTION(NodeMethod_RemoveConnection);
QM_SCRIPT_FUNCTION(NodeMeta_Eq);

#undef QM_SCRIPT_FUNCTION

struct ScriptMethod {
    const char* name;
    NativeFunction function;  // null while that layer is not built
};

struct MethodTable {
    const ScriptMethod* methods;
    std::size_t count;
};

/// The Nav and Node method tables, in the order start-up registers them.
extern const MethodTable kNavMethodTable;
extern const MethodTable kNodeMethodTable;
