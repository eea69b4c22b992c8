// Host-side configuration of the game server library.
#pragma once

#include "filesystem/filesystem_host.h"

struct ServerHostConfig {
    // "first" keeps only the framed form of the factory routine, "fallback"
    // only the plain form, anything else neither.
    const char* routine;
    // The file system that comes with a dedicated server, handed out in the
    // routine's file-system slot when the file-system library is not loaded.
    FileSystemHostConfig fileSystem;
};
#define QM_SERVER_CONFIGURE_SYMBOL "QmServerConfigure"
using ServerConfigureFn = void (*)(const ServerHostConfig* config);
