// Script methods of regeneration (Nav methods; see docs/scripting.md).
#pragma once

#include "script/script_api.h"

/// Nav:Regenerate(mins, maxs, callback): a job, delivered by nav.Poll.
int NavMethod_Regenerate(ScriptState* state);
/// Nav:RegenerateNow(mins, maxs): on the script thread.
int NavMethod_RegenerateNow(ScriptState* state);
