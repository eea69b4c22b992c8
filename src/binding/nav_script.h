// Script functions of the navigation graph: nav.Create, and the Nav and Node
// methods of the data model, the nearest-node queries and graph editing
// (see docs/scripting.md).
#pragma once

#include <cstddef>

#include "script/script_api.h"

int NavLib_Create(ScriptState* state);

/// Frees every Nav nav.Create has made (with all their node records) and
/// forgets them. For the close of the script state, once no job runs: any
/// script value of those Navs and Nodes is dangling afterwards.
void FreeScriptNavs();

int NavMethod_GetNodeByID(ScriptState* state);
int NavMethod_GetNodes(ScriptState* state);
int NavMethod_GetNearestNodes(ScriptState* state);
int NavMethod_GetNodeTotal(ScriptState* state);
int NavMethod_GetNode(ScriptState* state);
int NavMethod_GetClosestNode(ScriptState* state);
int NavMethod_GetDiagonal(ScriptState* state);
int NavMethod_SetDiagonal(ScriptState* state);
int NavMethod_GetGridSize(ScriptState* state);
int NavMethod_SetGridSize(ScriptState* state);
int NavMethod_GetMask(ScriptState* state);
int NavMethod_SetMask(ScriptState* state);
int NavMethod_CreateNode(ScriptState* state);
int NavMethod_RemoveNode(ScriptState* state);

int NodeMethod_GetID(ScriptState* state);
int NodeMethod_GetPos(ScriptState* state);
int NodeMethod_GetNormal(ScriptState* state);
int NodeMethod_GetConnections(ScriptState* state);
int NodeMethod_GetScoreF(ScriptState* state);
int NodeMethod_GetScoreG(ScriptState* state);
int NodeMethod_IsConnected(ScriptState* state);
int NodeMethod_IsDisabled(ScriptState* state);
int NodeMethod_SetDisabled(ScriptState* state);
int NodeMethod_SetNormal(ScriptState* state);
int NodeMethod_SetPos(ScriptState* state);
int NodeMethod_ConnectTo(ScriptState* state);
int NodeMethod_RemoveConnection(ScriptState* state);
/// The Node metatable's __eq: equal ids.
int NodeMeta_Eq(ScriptState* state);
/// The Node metatable's __tostring: "Node [ID] (x, y, z)", the script id and
/// the position (a removed node keeps both).
int NodeMeta_ToString(ScriptState* state);
/// The Nav metatable's __tostring: "Nav [grid 32, 812 nodes, generated]"
/// (or "not generated").
int NavMeta_ToString(ScriptState* state);
