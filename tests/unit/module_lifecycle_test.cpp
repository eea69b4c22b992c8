// The real module in a script state of the stand-in: its exports, and that
// gmod_close stops and destroys the pool, also after a failed start-up.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/base_host.h"
#include "collision.h"
#include "engine/engine_host.h"
#include "filesystem/filesystem_host.h"
#include "script/host_libs.h"
#include "script/lua_host.h"

namespace {

// The fallback is relative, so without QM_BIN_DIR the tests depend on the directory they are run
// from.
std::string BinDir() {
    const char* dir = std::getenv("QM_BIN_DIR");
    return dir ? dir : "bin";
}

double Zero() { return 0.0; }

// Loads the engine and file-system libraries once, as the host program does.
struct EngineLibraries {
    // Offer() hands the engine this world's address, so it has to stay in place; the static object
    // in Libraries() sees to that.
    qmcol::World world;
    EngineConfigureFn configure = nullptr;
    void* module = nullptr;

    EngineLibraries() {
        void* engine = dlopen((BinDir() + "/engine.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
        void* fs = dlopen((BinDir() + "/filesystem_steam.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
        // Leaves `configure` and `module` null, which is why each test asserts on the one it needs
        // before using it.
        if (!engine || !fs) return;
        configure = reinterpret_cast<EngineConfigureFn>(dlsym(engine, QM_ENGINE_CONFIGURE_SYMBOL));
        FileSystemHostConfig fsConfig{"data", true};
        reinterpret_cast<FileSystemConfigureFn>(dlsym(fs, QM_FILESYSTEM_CONFIGURE_SYMBOL))(&fsConfig);
        module = dlopen((BinDir() + "/gm_quillmoor.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    void Offer(bool traceServer) {
        EngineHostConfig config{&world, true, true, traceServer, true, Zero};
        configure(&config);
    }
};

// Built on the first call and shared by the tests from then on, so what one test offers stays in
// force for the next.
EngineLibraries& Libraries() {
    static EngineLibraries libraries;
    return libraries;
}

// Owns the Lua state and the host object made over it. The destructor does not call Close(), so a
// test must do so itself while the state is still open.
struct ScriptState_ {
    lua_State* L = luaL_newstate();
    qmhost::LuaScriptHost* host;
    qmhost::HostContext context;
    ScriptState_() {
        host = new qmhost::LuaScriptHost(L, {});
        context.scriptHost = host;
        context.moduleDir = BinDir();
        context.scriptDir = ".";
        // No code here assigns context.moduleClose, which Close() calls: it has to be filled in
        // through this pointer.
        qmhost::OpenHostLibraries(L, &context);
    }
    ~ScriptState_() {
        delete host;
        lua_close(L);
    }
    // require("quillmoor") in protected mode; the error text, empty on success.
    std::string Require() {
        // Lua's own pcall is called with require and the name, and gives two results: the success
        // flag at -2 and the module's value or the error at -1. The text is copied before the pop,
        // after which Lua may free it.
        lua_getglobal(L, "pcall");
        lua_getglobal(L, "require");
        lua_pushstring(L, "quillmoor");
        lua_call(L, 2, 2);
        std::string error = lua_toboolean(L, -2) ? "" : lua_tostring(L, -1);
        lua_pop(L, 2);
        return error;
    }
    void Close() { context.moduleClose(reinterpret_cast<ScriptState*>(L)); }
};

}  // namespace

TEST(ModuleExports, CreateInterfaceOffersNothing) {
    EngineLibraries& libs = Libraries();
    ASSERT_NE(libs.module, nullptr) << dlerror();
    auto createInterface = reinterpret_cast<void* (*)(const char*, int*)>(dlsym(libs.module, "CreateInterface"));
    ASSERT_NE(createInterface, nullptr);
    int status = 0;
    EXPECT_EQ(createInterface("VEngineServer021", &status), nullptr);
    EXPECT_EQ(status, 1);
    // Reset, so that the second 1 can only come from the second call.
    status = 0;
    EXPECT_EQ(createInterface("anything at all", &status), nullptr);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(createInterface("VFileSystem019", nullptr), nullptr);
    EXPECT_NE(dlsym(libs.module, "gmod_open"), nullptr);
    EXPECT_NE(dlsym(libs.module, "gmod_close"), nullptr);
}

TEST(ModuleLifecycle, CloseStopsAndDestroysThePool) {
    EngineLibraries& libs = Libraries();
    ASSERT_NE(libs.configure, nullptr);
    libs.Offer(true);
    const int before = LivePoolCount();
    ScriptState_ state;
    ASSERT_EQ(state.Require(), "");
    EXPECT_EQ(LivePoolCount(), before + 1);
    state.Close();
    // Checked while `state` is still alive, so the drop is the work of Close() and not of the
    // destructor.
    EXPECT_EQ(LivePoolCount(), before);
}

TEST(ModuleLifecycle, CloseAfterAFailedStartUpActsOnlyOnWhatExists) {
    EngineLibraries& libs = Libraries();
    ASSERT_NE(libs.configure, nullptr);
    libs.Offer(false);
    const int before = LivePoolCount();
    ScriptState_ state;
    EXPECT_EQ(state.Require(), "gm_quillmoor: Missing IEngineTrace interface.\n");
    state.Close();
    EXPECT_EQ(LivePoolCount(), before);
    // The libraries are shared, so the trace interface is offered again for whatever test runs
    // next.
    libs.Offer(true);
}
