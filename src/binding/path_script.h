// Script methods of the path search (Nav methods; see docs/scripting.md).
#pragma once

#include "script/script_api.h"

int NavMethod_FindPath(ScriptState* state);
int NavMethod_FindPathHull(ScriptState* state);
int NavMethod_GetHeuristic(ScriptState* state);
int NavMethod_SetHeuristic(ScriptState* state);
int NavMethod_GetStart(ScriptState* state);
int NavMethod_SetStart(ScriptState* state);
int NavMethod_GetEnd(ScriptState* state);
int NavMethod_SetEnd(ScriptState* state);
