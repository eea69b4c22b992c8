// A collision world behind the real engine library's trace service, with the
// module's trace filter and a started thread pool installed as the services
// tests hand the core (TestServices) and the binding (its context): what
// generation sees inside the host, for tests and benchmarks that call the
// module's operations directly.
#pragma once

#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/base_host.h"
#include "collision.h"
#include "engine/engine_host.h"
#include "binding/binding_context.h"
#include "engine/services.h"
#include "engine/vector.h"
#include "module/trace_filter.h"
#include "test_services.h"

/// The origins of the loaded map's deathmatch spawn points, where tests and
/// benchmarks seed their grids.
inline std::vector<Vector> DeathmatchSpawns(const qmcol::World& world) {
    std::vector<Vector> spawns;
    for (const qmcol::MapEntity& entity : world.MapEntities())
        if (entity.className == "info_player_deathmatch")
            spawns.emplace_back(entity.origin.x, entity.origin.y, entity.origin.z);
    return spawns;
}

class EngineWorld {
public:
    qmcol::World world;

    /// `binDir`: where engine.so lies (defaults to $QM_BIN_DIR, else "bin").
    explicit EngineWorld(int poolThreads = 4, std::string binDir = "") {
        if (binDir.empty()) binDir = std::getenv("QM_BIN_DIR") ? std::getenv("QM_BIN_DIR") : "bin";
        void* engine = dlopen((binDir + "/engine.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (!engine) {
            error_ = dlerror();
            return;
        }
        auto configure = reinterpret_cast<EngineConfigureFn>(dlsym(engine, QM_ENGINE_CONFIGURE_SYMBOL));
        auto factory = reinterpret_cast<void* (*)(const char*, int*)>(dlsym(engine, "CreateInterface"));
        if (!configure || !factory) {
            error_ = "engine.so lacks its exports";
            return;
        }
        EngineHostConfig config{&world, true, true, true, true, nullptr};
        configure(&config);
        trace_ = static_cast<IEngineTrace*>(factory("EngineTraceServer003", nullptr));
        filter_ = new GMOD_TraceFilter(trace_);
        context_.engineTrace = trace_;
        context_.filter = filter_;
        TestServices().traceContext = &context_;
        if (poolThreads > 0) {
            pool_ = CreateThreadPool();
            PoolStartParams params{};
            params.threadCount = poolThreads;
            StartPool(pool_, &params);
        }
        TestServices().threadPool = pool_;
        binding_.services = TestServices();
        SetBindingContext(&binding_);
    }
    ~EngineWorld() {
        if (pool_) {
            StopPool(pool_, -1);
            DestroyThreadPool(pool_);
        }
        SetBindingContext(nullptr);
        TestServices().threadPool = nullptr;
        TestServices().traceContext = nullptr;
        delete filter_;
    }
    EngineWorld(const EngineWorld&) = delete;
    EngineWorld& operator=(const EngineWorld&) = delete;

    bool Ready() const { return trace_ != nullptr; }
    const std::string& Error() const { return error_; }
    ThreadPool* Pool() const { return pool_; }

private:
    std::string error_;
    IEngineTrace* trace_ = nullptr;
    GMOD_TraceFilter* filter_ = nullptr;
    TraceContext context_;
    ThreadPool* pool_ = nullptr;
    BindingContext binding_;
};
