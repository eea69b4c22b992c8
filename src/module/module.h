// Start-up and shutdown of the module, run by gmod_open and gmod_close.
#pragma once

#include "script/script_api.h"

/// Start-up with the loading state. Raises a script error (and does not
/// return) when an engine service is missing. Returns 0.
int ModuleStartup(ScriptState* state);
/// Shutdown: frees the vector-constructor reference, aborts pending jobs,
/// stops and destroys the pool. Acts only on what exists. Returns 0.
int ModuleShutdown(ScriptState* state);
