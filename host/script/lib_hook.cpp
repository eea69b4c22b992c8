// hook.*: named handlers per event, run in the order they were added; the
// host calls hook.Run("Think") once per tick (RunTick). Written in Lua, since
// it is table bookkeeping and each handler runs under xpcall for its traceback.
#include <cstdio>

#include "host_libs_local.h"

namespace qmhost {

namespace {

int Traceback(lua_State* L) {
    const char* message = lua_tostring(L, 1);
    luaL_traceback(L, L, message ? message : "(error object is not a string)", 1);
    return 1;
}

int PrintError(lua_State* L) {
    std::fprintf(stderr, "%s\n", luaL_checkstring(L, 1));
    std::fflush(stderr);
    return 0;
}

// Loaded as the chunk "host", so tracebacks through hook.Run show host:LINE.
const char* kHookSource = R"lua(
local traceback, print_error = ...

-- hook: ordered per event, so hooks run in the order they were added.
local events = {}
hook = {}
function hook.Add(event, name, fn)
  if type(event) ~= "string" then error("bad argument #1 to 'Add' (string expected, got " .. type(event) .. ")", 2) end
  if name == nil then error("bad argument #2 to 'Add' (name expected, got nil)", 2) end
  if type(fn) ~= "function" then error("bad argument #3 to 'Add' (function expected, got " .. type(fn) .. ")", 2) end
  local e = events[event]
  if not e then e = { order = {}, fns = {} }; events[event] = e end
  if e.fns[name] == nil then e.order[#e.order + 1] = name end
  e.fns[name] = fn
end
function hook.Remove(event, name)
  local e = events[event]
  if not e or e.fns[name] == nil then return end
  e.fns[name] = nil
  for i, n in ipairs(e.order) do
    if n == name then table.remove(e.order, i) break end
  end
end
function hook.GetTable()
  local t = {}
  for event, e in pairs(events) do
    t[event] = {}
    for name, fn in pairs(e.fns) do t[event][name] = fn end
  end
  return t
end
function hook.Run(event, ...)
  local e = events[event]
  if not e then return end
  local order = { unpack(e.order) }   -- hooks may add or remove hooks while running
  for _, name in ipairs(order) do
    local fn = e.fns[name]
    if fn then
      local result = { xpcall(fn, traceback, ...) }
      if not result[1] then
        print_error("[hook " .. tostring(event) .. " " .. tostring(name) .. "] " .. tostring(result[2]))
      elseif result[2] ~= nil then
        return unpack(result, 2, table.maxn(result))
      end
    end
  end
end
)lua";

}  // namespace

void OpenHookLibrary(lua_State* L) {
    if (!LoadHostChunk(L, kHookSource)) return;
    lua_pushcfunction(L, Traceback);
    lua_pushcfunction(L, PrintError);
    lua_call(L, 2, 0);
}

}  // namespace qmhost
