// What the module layer hands the script binding at start-up: the engine's
// clock for the calls that report how long they took, and the services every
// Nav a script creates keeps. The binding reads the engine only through this.
#pragma once

#include "engine/interfaces.h"
#include "engine/services.h"

struct BindingContext {
    IVEngineServer* engineServer = nullptr;
    EngineServices services;
};

/// Makes `context` the one the binding reads until the next call; the caller
/// keeps it alive that long. Null stands for an empty context (no services).
/// Called on the script thread by start-up and shutdown.
void SetBindingContext(const BindingContext* context);

/// The context last set, or an empty one.
const BindingContext& CurrentBindingContext();
