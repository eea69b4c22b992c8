#pragma once

#include "engine/interfaces.h"

/// The exported "CreateInterface" of the already loaded game library with this
/// file name ("engine.dll", "filesystem_steam.dll", "server.dll"), or null.
/// The names are the game's own; on this platform a library of the same role
/// carries the platform's suffix ("engine.so"). Never loads a library.
InterfaceFactory FindModuleFactory(const char* moduleFileName);

/// The game server library's three factories (dedicated servers).
struct ServerFactories {
    InterfaceFactory first;
    InterfaceFactory second;
    InterfaceFactory fileSystem;
};
