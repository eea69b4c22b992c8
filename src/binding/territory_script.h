// Script methods of the territory flood (Nav methods; see docs/scripting.md).
#pragma once

#include "script/script_api.h"

int NavMethod_Flood(ScriptState* state);
int NavMethod_GetTerritory(ScriptState* state);
