// Script side of routes: Nav:FindRoute and the table its callback receives.
#pragma once

#include "script/script_api.h"

struct RouteResult;

/// Nav:FindRoute(from, to, options, callback); see docs/scripting.md.
int NavMethod_FindRoute(ScriptState* state);
/// Pushes the route table a FindRoute callback receives.
void PushRouteResult(ScriptState* state, const RouteResult& result);
