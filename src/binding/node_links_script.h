// Script methods of a node's one-way links beside its slots: Node:AddLink,
// Node:RemoveLink and Node:GetLinks (see docs/scripting.md).
#pragma once

#include "script/script_api.h"

int NodeMethod_AddLink(ScriptState* state);
int NodeMethod_RemoveLink(ScriptState* state);
int NodeMethod_GetLinks(ScriptState* state);
