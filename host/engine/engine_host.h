// Host-side configuration of the engine library, called by the host program
// right after it loads the library (the module never sees this).
#pragma once

#include <cstdint>

namespace qmcol {
class World;
}

struct EngineHostConfig {
    qmcol::World* world;
    bool offerEngineServerGMod;   // "VEngineServerGMod021"
    bool offerEngineServer;       // "VEngineServer021"
    bool offerTraceServer;        // "EngineTraceServer003"
    bool offerTraceClient;        // "EngineTraceClient003"
    double (*clock)();            // seconds since the host started
};

/// Name of the exported configuration function (C linkage).
#define QM_ENGINE_CONFIGURE_SYMBOL "QmEngineConfigure"
using EngineConfigureFn = void (*)(const EngineHostConfig* config);

/// Counters of the engine library's requests, for start-up tests.
struct EngineRequestLog {
    int requests;           // CreateInterface calls
    char names[16][48];     // the first 16 versions asked for
};
#define QM_ENGINE_REQUEST_LOG_SYMBOL "QmEngineRequestLog"
using EngineRequestLogFn = const EngineRequestLog* (*)();
