// The engine services tests and benchmarks hand ConstructNav, as start-up
// hands the module's to the binding: those of the EngineWorld alive
// (engine_world.h), all null while none is.
#pragma once

#include "engine/services.h"

inline EngineServices& TestServices() {
    static EngineServices services;
    return services;
}
