// Script methods of grid files (Nav methods; see docs/scripting.md).
#pragma once

#include "script/script_api.h"

int NavMethod_Save(ScriptState* state);
int NavMethod_Load(ScriptState* state);
