// libFuzzer target for the script surface: each input is a little program
// for a driver script that runs in a fresh script state of the stand-in,
// with the module started as gmod_open starts it and closed as gmod_close
// closes it. The input picks, call by call, a function of `nav`, `Nav` or
// `Node` and its arguments (nil, booleans, extreme, negative, NaN and
// infinite numbers, strings, tables, Vectors with odd components, Nodes of
// this Nav, of another, removed ones, callbacks), with ticks, polls and world
// edits mixed in. After every call the driver checks what a script can see:
// every id names its node, GetNode finds a node at each finite position,
// links made by generation stay in their Nav, and no job's callback runs
// twice. A broken invariant aborts; a crash or a hang is found by libFuzzer.
// Besides single calls, the input drives the parts where hostile scripts
// meet running jobs: floods with seed tables whose entries are of the wrong
// kind, read differently each time or raise when read, with territory
// queries after them; saves, loads of saved and of cut or garbled files;
// node removals while searches and generations run; and callbacks that call
// back into the module (searches, generations, removals, saves, loads,
// floods) and raise.
// World edits come at any time, also while jobs trace the world.
// Build and run with fuzz/run-script-fuzz (`make fuzz`).
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "collision.h"
#include "engine/engine_host.h"
#include "filesystem/filesystem_host.h"
#include "module/module.h"
#include "script/bridge.h"
#include "script/host_libs.h"
#include "script/lua_host.h"

namespace {

qmcol::World g_world;
IEngineTrace* g_engineTrace = nullptr;
std::string g_dataRoot;
const auto g_start = std::chrono::steady_clock::now();
double Seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now() - g_start).count(); }

// The driver. `...` is the input; it reads bytes from it (0 past the end)
// until the input is used up, and stops after a bounded number of calls.
const char* const kDriver = R"lua(
local data = ...
local pos = 0
local function byte() pos = pos + 1; return data:byte(pos) or 0 end
local fail = fuzz_fail
local up = Vector(0, 0, 1)

local navs, nodes = {}, {}
local navMeta, nodeMeta
local pending, delivered = 0, {}
local nextJob = 0

local function isNav(v) return type(v) == "userdata" and getmetatable(v) == navMeta end
local function isNode(v) return type(v) == "userdata" and getmetatable(v) == nodeMeta end
local function keepNode(v) if isNode(v) and #nodes < 64 then nodes[#nodes + 1] = v end end
local function keepNav(v) if isNav(v) and #navs < 6 then navs[#navs + 1] = v end end

local numbers = { 0, -0.0, -1, 1, 2, 2.5, -2.5, 3, 4, 7, 8, 9, 16, 24, 32, 64, 100, 135, 1e300, -1e300,
  math.huge, -math.huge, 0 / 0, 2 ^ 31, -2 ^ 31 - 1, 2 ^ 32, 2 ^ 53, 1e-300, 0.45, 1e38, -1e38 }
local function number()
  local b = byte()
  if b < 224 then return numbers[b % #numbers + 1] end
  return (byte() - 128) * 2 ^ (byte() % 80 - 40)
end
local strings = { "", "abc", "10", "fuzz.grid", "other.grid", "../up", "/abs", "a/b.grid", "fuzz.grid.tmp" }
local function vector() return Vector(number(), number(), number()) end

local moduleCall
local function callback()
  local b = byte() % 6
  -- What a callback calls of the module is chosen now, from the input: when
  -- it runs depends on the pool's timing.
  local call = b >= 4 and moduleCall() or nil
  nextJob = nextJob + 1
  local id = nextJob
  pending = pending + 1
  return function(...)
    if delivered[id] then fail("a job's callback ran twice") end
    delivered[id] = true
    pending = pending - 1
    -- An error here (the module refusing an argument) goes uncaught, as
    -- the raise on purpose: the host prints it and the poll goes on.
    if call then call() end
    if b == 1 or b == 5 then error("callback error on purpose") end
    if b == 2 then nav.Poll() end
    if b == 3 then local g = ...; if isNav(g) then g:GetNodeTotal() end end
  end
end

local value
local function seedTable()
  local t = {}
  for _ = 1, byte() % 4 do t[#t + 1] = { value(), value(), value() } end
  return t
end
function value()
  local b = byte() % 20
  if b == 0 then return nil end
  if b == 1 then return true end
  if b == 2 then return false end
  if b <= 5 then return number() end
  if b == 6 then return strings[byte() % #strings + 1] end
  if b <= 9 then return vector() end
  if b <= 13 then return nodes[byte() % math.max(#nodes, 1) + 1] end
  if b <= 15 then return navs[byte() % math.max(#navs, 1) + 1] end
  if b == 16 then return seedTable() end
  if b == 17 then return {} end
  if b == 18 then return callback() end
  return coroutine.create(function() end)
end

local navNames = { "GetNodeByID", "GetNodes", "GetNearestNodes", "GetNodeTotal", "AddWalkableSeed",
  "ClearWalkableSeeds", "SetupMaxDistance", "Generate", "FullGeneration", "IsGenerated", "FindPath",
  "FindPathHull", "GetHeuristic", "GetStart", "GetEnd", "SetHeuristic", "SetStart", "SetEnd", "GetNode",
  "GetClosestNode", "Save", "Load", "Flood", "GetTerritory", "GetDiagonal", "SetDiagonal", "GetGridSize",
  "SetGridSize", "GetMask", "SetMask", "CreateNode", "RemoveNode" }
local nodeNames = { "GetID", "GetPos", "GetNormal", "GetConnections", "GetScoreF", "GetScoreG", "IsConnected",
  "IsDisabled", "SetDisabled", "SetNormal", "SetPos", "ConnectTo", "RemoveConnection" }

local function keepResults(ok, ...)
  if not ok then
    local err = ...
    if type(err) ~= "string" or #err == 0 then fail("an error without a message") end
    return
  end
  for i = 1, select("#", ...) do
    local r = select(i, ...)
    keepNode(r)
    keepNav(r)
    if type(r) == "table" then
      local n = 0
      for _, v in pairs(r) do
        keepNode(v)
        n = n + 1
        if n > 4 then break end
      end
    end
  end
end

-- While a generation job runs (IsGenerated false till it ends), nodes are
-- appended between any two calls: the rest is checked against the list.
-- Only the script thread starts a run, so a Nav generated before the list
-- was taken keeps its nodes till the check is done.
local function holds(g)
  local settled = g:IsGenerated()
  local list = g:GetNodes()
  local total = #list
  if total > 4000 then return end
  if settled and g:GetNodeTotal() ~= total then fail("GetNodes and GetNodeTotal disagree") end
  local size = g:GetGridSize()
  for i = 1, total do
    local n = g:GetNodeByID(i)
    if not n or n ~= list[i] or n:GetID() ~= i then fail("node " .. i .. " is not under its id") end
    local p = n:GetPos()
    if size > 0 and p.x == p.x and p.y == p.y and p.z == p.z and math.abs(p.x) < 1e30
      and math.abs(p.y) < 1e30 and math.abs(p.z) < 1e30 then
      local found = g:GetNode(p)
      if not found or found:GetID() > i then fail("GetNode misses node " .. i) end
    end
    for d, c in pairs(n:GetConnections()) do
      if type(d) ~= "number" or d < 0 or d > 7 or not isNode(c) then fail("a bad link") end
      c:GetID()
    end
  end
end

-- Generation is kept small, so that one input runs in milliseconds.
local function bounded(g)
  if not isNav(g) then return true end
  local size = g:GetGridSize()
  if not (size >= 24) then return false end
  g:SetupMaxDistance(Vector(0, 0, 0), 100)
  return true
end

local function someNav() return navs[byte() % #navs + 1] end
local function someNode() return nodes[byte() % #nodes + 1] end
local hull = { Vector(-16, -16, 0), Vector(16, 16, 72) }

-- A call into the module for a callback to make, not protected: searches
-- and generations with callbacks of their own, removals, saves, loads and
-- floods.
function moduleCall()
  local k = byte() % 8
  local g, n = someNav(), someNode()
  local name = strings[byte() % #strings + 1]
  local inner = (k == 0 or k == 5 or k == 6) and callback() or nil
  return function()
    if k == 0 then g:FindPath(inner)
    elseif k == 1 then g:RemoveNode(n)
    elseif k == 2 then g:Save(name)
    elseif k == 3 then g:Load(name)
    elseif k == 4 then g:Flood({ { n, 1, 0 }, { nodes[1], 2, -50 } })
    elseif k == 5 then if bounded(g) then g:Generate(inner) end
    elseif k == 6 then g:FindPathHull(hull[1], hull[2], inner)
    else g:SetStart(n); g:GetTerritory(n:GetPos()) end
  end
end

-- One entry of a Flood seed table, well-formed or hostile.
local function seedEntry()
  local k = byte() % 9
  local n = someNode()
  if k == 0 then return { n, byte() % 4, number() } end
  if k == 1 then return { n, number(), number() } end
  if k == 2 then
    -- Read through __index, a new answer at each read.
    return setmetatable({}, { __index = function(_, i) if i == 1 then return someNode() end return byte() % 3 end })
  end
  if k == 3 then
    return setmetatable({ n }, { __index = function() error("seed entry raises") end })
  end
  if k == 4 then return { value(), value(), value() } end
  if k == 5 then return value() end
  if k == 6 then return { n, 1, 0, extra = value() } end
  if k == 7 then return { n, "1", "0" } end
  return setmetatable({ n, 2 }, { __index = function() return -1e300 end })
end

local function floodSeeds()
  local t = {}
  for i = 1, byte() % 8 + 1 do t[i] = seedEntry() end
  if byte() % 4 == 0 then t.extra = seedEntry() end
  if byte() % 8 == 0 then t[#t + 3] = seedEntry() end
  return t
end

-- A saved file, cut short or with bytes changed, under a name of its own.
local function garbledFile(g)
  local name = "garbled.grid"
  if not g:Save(name) then return name end
  local bytes = file.Read(name) or ""
  local k = byte() % 3
  if k == 0 then
    bytes = bytes:sub(1, byte() * 4)
  elseif k == 1 then
    local at = byte() * 4 + 1
    if at <= #bytes then bytes = bytes:sub(1, at - 1) .. string.char(byte(), byte(), byte(), byte()) .. bytes:sub(at + 4) end
  else
    bytes = bytes .. string.rep(string.char(byte()), byte() % 40)
  end
  file.Write(name, bytes)
  return name
end

-- A small grid made by hand (a generation is left to the input): a 3 by 3
-- patch, linked both ways, with a seed to generate from.
navs[1] = nav.Create(32)
navMeta = getmetatable(navs[1])
navs[1]:AddWalkableSeed(Vector(0, 0, 0), up)
navs[1]:SetupMaxDistance(Vector(0, 0, 0), 100)
local patch = {}
for y = 0, 2 do
  for x = 0, 2 do
    local n = navs[1]:CreateNode(Vector(x * 32, y * 32, 0), up)
    patch[y * 3 + x] = n
    nodes[#nodes + 1] = n
    if x > 0 then n:ConnectTo(patch[y * 3 + x - 1], nav.WEST); patch[y * 3 + x - 1]:ConnectTo(n, nav.EAST) end
    if y > 0 then n:ConnectTo(patch[y * 3 + x - 3], nav.SOUTH); patch[y * 3 + x - 3]:ConnectTo(n, nav.NORTH) end
  end
end
nodeMeta = getmetatable(nodes[1])
navs[2] = nav.Create(64)
nodes[#nodes + 1] = navs[2]:CreateNode(Vector(640, 0, 0), up)

local navMethods, nodeMethods = navMeta.__index, nodeMeta.__index
for _ = 1, 64 do
  if pos >= #data then break end
  local op = byte() % 20
  if op <= 8 then
    local name = navNames[byte() % #navNames + 1]
    local self = byte() % 8 == 0 and value() or navs[byte() % #navs + 1]
    local args = { value(), value(), value() }
    if (name == "FullGeneration" or name == "Generate") and not bounded(self) then name = "GetNodeTotal" end
    keepResults(pcall(navMethods[name], self, args[1], args[2], args[3]))
  elseif op <= 12 then
    local name = nodeNames[byte() % #nodeNames + 1]
    local self = byte() % 8 == 0 and value() or nodes[byte() % #nodes + 1]
    keepResults(pcall(nodeMethods[name], self, value(), value()))
  elseif op == 13 then
    keepResults(pcall(nav.Create, value()))
  elseif op == 14 then
    if byte() % 2 == 0 then host.Tick() else nav.Poll() end
  elseif op == 15 then
    local g = someNav()
    keepResults(pcall(navMethods.Flood, g, floodSeeds()))
    for _ = 1, 3 do
      local p = byte() % 2 == 0 and vector() or someNode():GetPos()
      local ok, t = pcall(navMethods.GetTerritory, g, p)
      if ok and type(t) ~= "number" then fail("GetTerritory gave a " .. type(t)) end
    end
  elseif op == 16 then
    -- A removal, while whatever was queued before runs.
    pcall(navMethods.RemoveNode, someNav(), someNode())
  elseif op == 17 then
    local g = someNav()
    local k = byte() % 3
    if k == 0 then
      local name = strings[byte() % #strings + 1]
      pcall(navMethods.Save, g, name)
      pcall(navMethods.Load, someNav(), name)
    elseif k == 1 then
      pcall(navMethods.Load, someNav(), garbledFile(g))
    else
      pcall(navMethods.Load, g, strings[byte() % #strings + 1])
    end
  elseif op == 18 then
    -- Searches to run while what follows happens.
    local g = someNav()
    pcall(navMethods.SetStart, g, someNode())
    pcall(navMethods.SetEnd, g, someNode())
    for _ = 1, byte() % 4 + 1 do
      if byte() % 2 == 0 then
        pcall(navMethods.FindPath, g, callback())
      else
        pcall(navMethods.FindPathHull, g, hull[1], hull[2], callback())
      end
    end
  else
    fuzz_world_changed()
    if byte() % 4 == 0 then world.Clear() end
    pcall(world.AddBox, vector(), vector())
  end
  for _, g in ipairs(navs) do holds(g) end
end
)lua";

int FuzzFail(lua_State* L) {
    std::fprintf(stderr, "script fuzz: invariant broken: %s\n", lua_tostring(L, 1) ? lua_tostring(L, 1) : "?");
    std::abort();
}

bool g_worldChanged = true;
int WorldChanged(lua_State*) {
    g_worldChanged = true;
    return 0;
}

int OpenModule(lua_State* L) { return ModuleStartup(reinterpret_cast<ScriptState*>(L)); }

void* Load(const std::string& dir, const char* file) {
    void* handle = dlopen((dir + "/" + file).c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
        std::fprintf(stderr, "script fuzz: cannot load %s/%s: %s\n", dir.c_str(), file, dlerror());
        std::abort();
    }
    return handle;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string bin = QM_FUZZ_BIN_DIR;
    char root[] = "/tmp/quillmoor-script-fuzz-XXXXXX";
    if (!mkdtemp(root)) std::abort();
    g_dataRoot = root;
    // The folder holds what the inputs saved; a run (or a fork of one) that
    // ends normally takes it away with it.
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(g_dataRoot, ignored);
    });
    g_world.LoadDefaultArena();
    void* engine = Load(bin, "engine.so");
    EngineHostConfig config{};
    config.world = &g_world;
    config.offerEngineServerGMod = true;
    config.offerEngineServer = true;
    config.offerTraceServer = true;
    config.offerTraceClient = true;
    config.clock = Seconds;
    reinterpret_cast<EngineConfigureFn>(dlsym(engine, QM_ENGINE_CONFIGURE_SYMBOL))(&config);
    if (auto service = reinterpret_cast<void* (*)()>(dlsym(engine, "QmEngineTraceService")))
        g_engineTrace = static_cast<IEngineTrace*>(service());
    void* fs = Load(bin, "filesystem_steam.so");
    FileSystemHostConfig fsConfig{g_dataRoot.c_str(), true};
    reinterpret_cast<FileSystemConfigureFn>(dlsym(fs, QM_FILESYSTEM_CONFIGURE_SYMBOL))(&fsConfig);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (g_worldChanged) g_world.LoadDefaultArena();  // an earlier input changed it
    g_worldChanged = false;
    lua_State* L = luaL_newstate();
    auto* host = new qmhost::LuaScriptHost(L, {});
    qmhost::HostContext context;
    context.world = &g_world;
    context.engineTrace = g_engineTrace;
    context.scriptHost = host;
    context.dataRoot = g_dataRoot;
    context.moduleDir = QM_FUZZ_BIN_DIR;
    context.scriptDir = ".";
    context.clock = Seconds;
    context.maxSeconds = 1e9;
    qmhost::OpenHostLibraries(L, &context);
    lua_pushcfunction(L, FuzzFail);
    lua_setglobal(L, "fuzz_fail");
    lua_pushcfunction(L, WorldChanged);
    lua_setglobal(L, "fuzz_world_changed");

    // Start-up as gmod_open does it; it must succeed with every service there.
    g_moduleManager = host->GetModuleManager();
    lua_pushcfunction(L, OpenModule);
    if (!qmhost::ProtectedCall(L, 0, 0)) std::abort();
    if (luaL_loadstring(L, kDriver) != 0) {
        std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        std::abort();
    }
    lua_pushlstring(L, reinterpret_cast<const char*>(data), size);
    // An error of the driver itself (not of a call it made) is a finding too.
    if (!qmhost::ProtectedCall(L, 1, 0)) std::abort();

    // The close, as gmod_close: jobs still queued or running are stopped and
    // everything the state made is given back (LeakSanitizer checks).
    ModuleShutdown(reinterpret_cast<ScriptState*>(L));
    delete host;
    lua_close(L);
    return 0;
}
