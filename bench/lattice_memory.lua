-- What a node costs as a script builds a grid: a 700 x 700 lattice of
-- CreateNode nodes, 32 wu apart on flat ground (grid size 32), each linked
-- to its east and north neighbours with ConnectTo, row by row. host.Memory()
-- is read before, after the build, and after a first spatial query
-- (GetClosestNode and GetNearestNodes; on a grid made by CreateNode alone,
-- which is not generated, they answer false and an empty table), each time
-- after a full collection of the script's garbage, and the C heap and the
-- engine allocator (which the module allocates through) are printed apart,
-- in bytes per node.
--   build/bin/quillmoor run bench/lattice_memory.lua
-- (a few seconds; the map does not matter). Only the row being built and
-- the one before are held by the script, so the script's own memory (Lua's
-- heap, given as well) stays small. A measurement, not a test: nothing is
-- asserted. With BENCH_QUICK set (the world script bench/quick_world.lua) it
-- builds a 70 x 70 lattice.
require("quillmoor")

local SIDE = rawget(_G, "BENCH_QUICK") == true and 70 or 700
local STEP = 32
local UP = Vector(0, 0, 1)

local function settle()
  collectgarbage("collect")
  collectgarbage("collect")
  local m = host.Memory()
  m.luaBytes = collectgarbage("count") * 1024
  return m
end

local before = settle()
local grid = nav.Create(STEP)
local t = CurTime()
local below = {}
for y = 0, SIDE - 1 do
  local row = {}
  for x = 0, SIDE - 1 do
    local node = grid:CreateNode(Vector((x - SIDE / 2) * STEP, (y - SIDE / 2) * STEP, 0), UP)
    if not node then error("lattice_memory: CreateNode refused a node") end
    if x > 0 then row[x - 1]:ConnectTo(node, nav.EAST) end
    if y > 0 then below[x]:ConnectTo(node, nav.NORTH) end
    row[x] = node
  end
  below = row
end
below = nil
local built = CurTime() - t
local nodes = grid:GetNodeTotal()
if nodes ~= SIDE * SIDE then error("lattice_memory: " .. nodes .. " nodes, expected " .. SIDE * SIDE) end
local after = settle()
grid:GetClosestNode(Vector(0, 0, 0))
grid:GetNearestNodes(Vector(0, 0, 0), 100)
local queried = settle()

local function line(what, m)
  local heap, engine, lua = m.heapBytes - before.heapBytes, m.allocatorBytes - before.allocatorBytes,
    m.luaBytes - before.luaBytes
  print(string.format("lattice_memory: %s: C heap %+.1f MB (%.1f bytes per node), engine allocator %+.1f MB (%.1f bytes per node), together %.1f bytes per node; Lua heap %+.1f MB, resident %+.1f MB",
    what, heap / 1e6, heap / nodes, engine / 1e6, engine / nodes, (heap + engine) / nodes, lua / 1e6,
    (m.residentBytes - before.residentBytes) / 1e6))
end
print(string.format("lattice_memory: %d x %d lattice, %d nodes and %d ConnectTo links made in %.2f s%s",
  SIDE, SIDE, nodes, 2 * SIDE * (SIDE - 1), built, before.sanitized and " (under a sanitizer: its own heap count)" or ""))
line("after the build", after)
line("after a first spatial query", queried)
host.Quit(0)
