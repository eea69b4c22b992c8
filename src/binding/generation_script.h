// Script methods of generation (Nav methods; see docs/scripting.md).
#pragma once

#include "script/script_api.h"

int NavMethod_AddWalkableSeed(ScriptState* state);
int NavMethod_ClearWalkableSeeds(ScriptState* state);
int NavMethod_SetupMaxDistance(ScriptState* state);
int NavMethod_FullGeneration(ScriptState* state);
/// Nav:Generate(callback): FullGeneration as a background job.
int NavMethod_Generate(ScriptState* state);
int NavMethod_IsGenerated(ScriptState* state);
/// The one-way drop and jump heights of generation [wu] (generation/ground.h).
int NavMethod_SetMaxDrop(ScriptState* state);
int NavMethod_GetMaxDrop(ScriptState* state);
int NavMethod_SetMaxJump(ScriptState* state);
int NavMethod_GetMaxJump(ScriptState* state);
