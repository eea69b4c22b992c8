// quillmoor: the stand-in game server. Loads a world, the engine libraries
// and a fresh script state, runs a script, then runs server ticks until the
// script quits or the time limit runs out. With --cycles N it does that N
// times in one process, each time in a fresh script state, closing the old
// one first (the module's gmod_close included), as a server does on every
// map change; the world stays loaded.
//
// Exit status: the code given to host.Quit (0 if none); 1 after an uncaught
// script error; 2 for a bad command line (a missing script included) or a
// world that cannot be loaded; 3 when --max-seconds ran out.
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/base_host.h"
#include "collision.h"
#include "engine/engine_host.h"
#include "engine/interfaces.h"
#include "filesystem/filesystem_host.h"
#include "script/host_libs.h"
#include "script/lua_host.h"
#include "server/server_host.h"

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point g_start = Clock::now();
double SecondsSinceStart() { return std::chrono::duration<double>(Clock::now() - g_start).count(); }

// Library lookups by file name (dlopen with RTLD_NOLOAD) are recorded so that
// scripts can check which of the game's libraries the module asked for.
std::string g_lookups;

EngineRequestLogFn g_requestLog = nullptr;
std::string InterfaceRequests() {
    std::string list;
    if (!g_requestLog) return list;
    const EngineRequestLog* log = g_requestLog();
    for (int i = 0; i < log->requests && i < 16; ++i) {
        if (i) list += ",";
        list += log->names[i];
    }
    return list;
}

// Where installed maps are looked up by name (--map oa_dm4): this archive
// first, as `make demo MAP=` does, then the other archives of its folder.
constexpr const char* kMapArchive = "/usr/share/games/openarena/baseoa/pak1-maps.pk3";

struct Options {
    std::string script;
    std::string map;      // as given
    std::string mapPath;  // what the world is loaded from
    std::string data = "data";
    bool dedicated = false;
    bool client = false;
    double tickrate = 66.0;
    double maxSeconds = 60.0;
    std::vector<std::string> without;
    bool poolFail = false;
    std::string serverRoutine = "first";
    int cycles = 1;
};

bool Without(const Options& options, const char* name) {
    for (const std::string& w : options.without)
        if (w == name) return true;
    return false;
}

void Usage() {
    std::fprintf(stderr,
                 "usage: quillmoor run SCRIPT.lua [--map NAME|FILE] [--data DIR] [--dedicated] [--client]\n"
                 "                    [--tickrate HZ] [--max-seconds S] [--without NAME[,NAME...]]\n"
                 "                    [--pool-fail] [--server-routine first|fallback|none] [--cycles N]\n");
}

bool ParseNumber(const char* text, double* out) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (!end || end == text || *end || !(value > 0) || value > 1e9) return false;
    *out = value;
    return true;
}

// Parses the command line; on a fault, false with what is wrong in *error
// (empty when only the usage is to be shown).
bool Parse(int argc, char** argv, Options* options, std::string* error) {
    if (argc < 2) return false;
    if (std::strcmp(argv[1], "run") != 0) {
        *error = std::string("unknown command '") + argv[1] + "' (the one command is run)";
        return false;
    }
    if (argc < 3 || argv[2][0] == '-') {
        *error = "run needs a script: quillmoor run SCRIPT.lua [flags]";
        return false;
    }
    options->script = argv[2];
    const char* const flagsWithValue[] = {"--map",     "--data",   "--tickrate",      "--max-seconds",
                                          "--without", "--cycles", "--server-routine"};
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool takesValue = std::find_if(std::begin(flagsWithValue), std::end(flagsWithValue), [&](const char* f) {
                                    return arg == f;
                                }) != std::end(flagsWithValue);
        const char* v = nullptr;
        if (takesValue) {
            // The next flag is not a value: "--map --data d" lacks the map.
            if (i + 1 >= argc || std::strncmp(argv[i + 1], "--", 2) == 0) {
                *error = arg + " needs a value";
                return false;
            }
            v = argv[++i];
        }
        auto bad = [&](const char* what) {
            *error = arg + " " + v + ": " + what;
            return false;
        };
        if (arg == "--map") options->map = v;
        else if (arg == "--data") options->data = v;
        else if (arg == "--dedicated") options->dedicated = true;
        else if (arg == "--client") options->client = true;
        else if (arg == "--tickrate") {
            if (!ParseNumber(v, &options->tickrate)) return bad("not a number of ticks a second above 0");
        } else if (arg == "--max-seconds") {
            if (!ParseNumber(v, &options->maxSeconds)) return bad("not a number of seconds above 0");
        } else if (arg == "--without") {
            std::string list = v;
            std::size_t start = 0;
            while (start <= list.size()) {
                std::size_t comma = list.find(',', start);
                if (comma == std::string::npos) comma = list.size();
                if (comma > start) options->without.push_back(list.substr(start, comma - start));
                start = comma + 1;
            }
        } else if (arg == "--cycles") {
            double cycles = 0;
            if (!ParseNumber(v, &cycles) || cycles != static_cast<int>(cycles) || cycles > 1e6)
                return bad("not a whole number from 1 to 1000000");
            options->cycles = static_cast<int>(cycles);
        } else if (arg == "--pool-fail") options->poolFail = true;
        else if (arg == "--server-routine") {
            options->serverRoutine = v;
            if (options->serverRoutine != "first" && options->serverRoutine != "fallback" &&
                options->serverRoutine != "none")
                return bad("not one of first, fallback, none");
        } else {
            *error = "unknown flag " + arg;
            return false;
        }
    }
    return true;
}

// A map given by name, not by path: no folder, archive member or extension,
// as `make demo MAP=` tells them apart. Only letters, digits, '_' and '-'
// make a name, so it cannot reach outside the archives' maps/ folder.
bool IsMapName(const std::string& map) {
    if (map.empty()) return false;
    for (const char c : map)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
    return true;
}

bool ArchiveHas(const std::string& archive, const std::string& member) {
    int code = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &code);
    if (!zip) return false;
    const bool found = zip_name_locate(zip, member.c_str(), 0) >= 0;
    zip_discard(zip);
    return found;
}

// The archive member holding the installed map `name`, as ARCHIVE:maps/NAME.bsp;
// empty, with the places looked at in *error, when there is none.
std::string FindInstalledMap(const std::string& name, std::string* error) {
    const std::string member = "maps/" + name + ".bsp";
    const std::string first = kMapArchive;
    const std::string dir = first.substr(0, first.rfind('/'));
    std::vector<std::string> archives{kMapArchive};
    std::vector<std::string> others;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(d)) {
            const std::string file = entry->d_name;
            const std::string path = dir + "/" + file;
            if (file.size() > 4 && file.compare(file.size() - 4, 4, ".pk3") == 0 && path != first)
                others.push_back(path);
        }
        closedir(d);
    }
    std::sort(others.begin(), others.end());
    archives.insert(archives.end(), others.begin(), others.end());
    for (const std::string& archive : archives)
        if (ArchiveHas(archive, member)) return archive + ":" + member;
    *error = "no installed map named '" + name + "' (looked for " + member + " in the archives of " + dir +
             "; a path to a .bsp, ARCHIVE.pk3:maps/NAME.bsp or a world script .lua is loaded as it is)";
    return std::string();
}

// The map's name as the game's script library gives it: the base name of the
// map file without its extension ("oa_dm1" for ...pak1-maps.pk3:maps/oa_dm1.bsp,
// "castle" for worlds/castle.lua); "default_arena" for the embedded arena.
std::string MapName(const std::string& mapPath) {
    if (mapPath.empty()) return "default_arena";
    std::string name = mapPath;
    const std::size_t cut = name.find_last_of("/:");
    if (cut != std::string::npos) name = name.substr(cut + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
    return name;
}

std::string Directory(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string ExecutableDir() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return ".";
    buffer[n] = 0;
    return Directory(buffer);
}

bool EndsWith(const std::string& s, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

void* LoadLibrary(const std::string& dir, const char* file) {
    const std::string path = dir + "/" + file;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle) std::fprintf(stderr, "quillmoor: cannot load %s: %s\n", path.c_str(), dlerror());
    return handle;
}

// The time limit ends a run however it is spent. Between ticks the main loop
// sees it and closes the state in order (the module's gmod_close included). A
// script stuck inside one call, a long module call or a loop that never comes
// back to the host, is ended by the watchdog once the limit has passed by
// kStuckGrace; a state that is closing (after the limit, a quit or an error)
// gets kClosingGrace past the limit to finish.
constexpr double kStuckGrace = 0.25;   // seconds; the main loop checks every tick
constexpr double kClosingGrace = 5.0;  // seconds
std::atomic<bool> g_closing{false};

// The one place the time-limit message is printed (once a run), from the
// tick loop or from the watchdog.
void ReportTimeLimit(double maxSeconds) {
    static std::atomic<bool> reported{false};
    if (reported.exchange(true)) return;
    std::fprintf(stderr,
                 "quillmoor: time limit of %g seconds reached: a run ends when a script calls host.Quit(code) "
                 "(--max-seconds S sets the limit)\n",
                 maxSeconds);
}

// Runs a Lua file in the state; false after an error (already printed).
bool RunFile(lua_State* L, const std::string& path) {
    if (luaL_loadfile(L, path.c_str()) != 0) {
        std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        lua_pop(L, 1);
        return false;
    }
    return qmhost::ProtectedCall(L, 0, 0);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* dlopen(const char* file, int mode) {
    using DlopenFn = void* (*)(const char*, int);
    static DlopenFn real = reinterpret_cast<DlopenFn>(dlsym(RTLD_NEXT, "dlopen"));
    if ((mode & RTLD_NOLOAD) && file) {
        if (!g_lookups.empty()) g_lookups += ",";
        g_lookups += file;
    }
    return real(file, mode);
}

int main(int argc, char** argv) {
    Options options;
    std::string parseError;
    if (!Parse(argc, argv, &options, &parseError)) {
        if (!parseError.empty()) std::fprintf(stderr, "quillmoor: %s\n", parseError.c_str());
        Usage();
        return 2;
    }
    const std::string binDir = ExecutableDir();

    // A script that cannot be read is a fault of the command line, not of the
    // script: found before anything is loaded.
    if (std::FILE* script = std::fopen(options.script.c_str(), "rb")) {
        std::fclose(script);
    } else {
        std::fprintf(stderr, "quillmoor: cannot open script %s (%s)\n", options.script.c_str(), std::strerror(errno));
        return 2;
    }

    options.mapPath = options.map;
    if (IsMapName(options.map)) {
        std::string error;
        options.mapPath = FindInstalledMap(options.map, &error);
        // A file of that name here, not an installed map: loaded as a path,
        // as before names were looked up.
        if (options.mapPath.empty() && access(options.map.c_str(), F_OK) == 0) options.mapPath = options.map;
        if (options.mapPath.empty()) {
            std::fprintf(stderr, "quillmoor: %s\n", error.c_str());
            return 2;
        }
    }

    qmcol::World world;
    const bool worldScript = EndsWith(options.mapPath, ".lua");
    if (options.mapPath.empty()) {
        world.LoadDefaultArena();
    } else if (worldScript) {
        if (std::FILE* script = std::fopen(options.mapPath.c_str(), "rb")) {
            std::fclose(script);
        } else {
            std::fprintf(stderr, "quillmoor: cannot open world script %s (%s)\n", options.mapPath.c_str(),
                         std::strerror(errno));
            return 2;
        }
    } else {
        std::string error;
        if (!world.Load(options.mapPath, &error)) {
            std::fprintf(stderr, "quillmoor: %s\n", error.c_str());
            return 2;
        }
    }

    SetPoolStartFailure(options.poolFail);

    // The game's libraries, unless a fault switch withholds them.
    void* engine = nullptr;
    IEngineTrace* engineTrace = nullptr;
    if (!Without(options, "engine.dll")) {
        engine = LoadLibrary(binDir, "engine.so");
        if (engine) {
            EngineHostConfig config{};
            config.world = &world;
            config.offerEngineServerGMod = !Without(options, VENGINESERVER_GMOD_VERSION);
            config.offerEngineServer = !Without(options, VENGINESERVER_VERSION);
            config.offerTraceServer = !Without(options, ENGINETRACE_SERVER_VERSION);
            config.offerTraceClient = !Without(options, ENGINETRACE_CLIENT_VERSION);
            config.clock = SecondsSinceStart;
            if (auto configure = reinterpret_cast<EngineConfigureFn>(dlsym(engine, QM_ENGINE_CONFIGURE_SYMBOL)))
                configure(&config);
            g_requestLog = reinterpret_cast<EngineRequestLogFn>(dlsym(engine, QM_ENGINE_REQUEST_LOG_SYMBOL));
            if (auto service = reinterpret_cast<void* (*)()>(dlsym(engine, "QmEngineTraceService")))
                engineTrace = static_cast<IEngineTrace*>(service());
        }
    }
    if (!Without(options, "filesystem_steam.dll")) {
        if (void* fs = LoadLibrary(binDir, "filesystem_steam.so")) {
            FileSystemHostConfig config{options.data.c_str(), !Without(options, FILESYSTEM_VERSION)};
            if (auto configure = reinterpret_cast<FileSystemConfigureFn>(dlsym(fs, QM_FILESYSTEM_CONFIGURE_SYMBOL)))
                configure(&config);
        }
    }
    if (!Without(options, "server.dll")) {
        if (void* server = LoadLibrary(binDir, "server.so")) {
            const ServerHostConfig config{options.serverRoutine.c_str(),
                                          {options.data.c_str(), !Without(options, FILESYSTEM_VERSION)}};
            if (auto configure = reinterpret_cast<ServerConfigureFn>(dlsym(server, QM_SERVER_CONFIGURE_SYMBOL)))
                configure(&config);
        }
    }
    g_lookups.clear();  // only the module's lookups count

    // The watchdog: ends a run stuck past the time limit (see kStuckGrace).
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        while (!finished.load()) {
            const double grace = g_closing.load() ? kClosingGrace : kStuckGrace;
            if (SecondsSinceStart() >= options.maxSeconds + grace) {
                ReportTimeLimit(options.maxSeconds);
                std::fflush(stdout);
                std::fflush(stderr);
                _exit(3);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });

    int exitCode = 0;
    void* moduleHandle = nullptr;  // loaded once, kept over every state
    for (int cycle = 1; cycle <= options.cycles; ++cycle) {
        if (cycle > 1) g_lookups.clear();  // this state's lookups only
        g_closing = false;
        lua_State* L = luaL_newstate();
        if (!L) {
            std::fprintf(stderr, "quillmoor: cannot create a script state\n");
            exitCode = 2;
            break;
        }
        qmhost::HostFacts facts{options.client, options.dedicated};
        auto* scriptHost = new qmhost::LuaScriptHost(L, facts);
        qmhost::HostContext context;
        context.world = &world;
        context.engineTrace = engineTrace;
        context.scriptHost = scriptHost;
        context.dataRoot = options.data;
        context.moduleDir = binDir;
        context.scriptDir = Directory(options.script);
        context.clock = SecondsSinceStart;
        context.maxSeconds = options.maxSeconds;
        context.interfaceRequests = InterfaceRequests;
        context.libraryLookups = [] { return g_lookups; };
        context.cycle = cycle;
        context.cycles = options.cycles;
        context.moduleHandle = moduleHandle;
        qmhost::OpenHostLibraries(L, &context);

        bool failed = false;
        context.mapName = MapName(options.mapPath);
        if (worldScript && !RunFile(L, options.mapPath)) failed = true;
        if (!failed && !RunFile(L, options.script)) failed = true;
        if (failed) {
            exitCode = context.timedOut ? 3 : 1;
        } else {
            const auto tick = std::chrono::duration<double>(1.0 / options.tickrate);
            auto next = Clock::now();
            while (!context.quitRequested) {
                if (SecondsSinceStart() >= options.maxSeconds) {
                    context.timedOut = true;
                    break;
                }
                qmhost::RunTick(L);
                if (context.timedOut) break;
                next += std::chrono::duration_cast<Clock::duration>(tick);
                // A slow tick rate does not sleep past the limit.
                std::this_thread::sleep_until(
                    std::min(next, g_start + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(options.maxSeconds))));
            }
            exitCode = context.timedOut ? 3 : context.quitCode;
        }
        g_closing = true;
        if (context.timedOut) ReportTimeLimit(options.maxSeconds);

        // The state closes: the module is told first.
        if (context.moduleOpened && context.moduleClose) context.moduleClose(reinterpret_cast<ScriptState*>(L));
        delete scriptHost;
        lua_close(L);
        moduleHandle = context.moduleHandle;
        if (options.cycles > 1) {
            const qmhost::MemoryFigures m = qmhost::ReadMemoryFigures();
            std::printf("quillmoor: cycle %d closed: allocator %lld bytes in %lld blocks, heap %lld bytes, "
                        "resident %lld kB\n",
                        cycle, static_cast<long long>(m.allocatorBytes), static_cast<long long>(m.allocatorBlocks),
                        static_cast<long long>(m.heapBytes), static_cast<long long>(m.residentBytes / 1024));
            std::fflush(stdout);
        }
        // A failed run, a non-zero exit code or the time limit ends the cycles.
        if (failed || exitCode != 0) break;
    }
    finished = true;
    watchdog.join();
    std::fflush(stdout);
    return exitCode;
}
