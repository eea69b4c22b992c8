-- The server closes the script state and opens a fresh one a hundred times
-- in one process, as on map changes; each state loads the module again and
-- builds grids, runs searches, floods, edits, saves and loads, and leaves
-- jobs queued and running at the close. What the process holds stays flat:
-- the engine allocator's count comes back to the same bytes each time; the
-- C heap holds the same bytes under a sanitizer (whose count is exact) and
-- grows by no more than the C library's own bookkeeping otherwise (a lost
-- grid would be hundreds of kilobytes a cycle); the resident set likewise,
-- where a sanitizer's quarantine does not fill it.
-- args: --cycles 100 --max-seconds 280
-- stdout: quillmoor: cycle 100 closed
-- stdout: memory flat
local check = require("lib.check")
local cycle, cycles = host.Cycle()

-- Figures at the start of each cycle, before this state made anything: all
-- earlier states are closed by now. Kept in the data folder between states.
local m = host.Memory()
local line = string.format("%d %d %d %d %d\n", cycle, m.allocatorBytes, m.heapBytes, m.residentBytes,
  m.sanitized and 1 or 0)
file.Write("cycles.txt", (file.Read("cycles.txt") or "") .. line)

require("quillmoor")
local up = Vector(0, 0, 1)
-- Small grids, so that a hundred cycles stay quick under the sanitizers too.
local g = nav.Create(32)
g:SetDiagonal(true)
g:AddWalkableSeed(Vector(0, 0, 0), up)
g:SetupMaxDistance(Vector(0, 0, 0), 250)
g:FullGeneration()
local nodes = g:GetNodes()
check.truthy(#nodes > 100, "a grid")
g:SetStart(nodes[1])
g:SetEnd(nodes[#nodes])
local delivered = 0
for _ = 1, 4 do g:FindPath(function() delivered = delivered + 1 end) end
g:FindPathHull(Vector(-16, -16, 0), Vector(16, 16, 72), function() delivered = delivered + 1 end)
local seeds = { { nodes[1], 1, 0 }, { nodes[#nodes], 2, 0 } }
pcall(g.Flood, g, seeds)
for i = 1, #nodes, 7 do g:RemoveNode(nodes[i]) end
local extra = g:CreateNode(Vector(0, 0, 200), up)
extra:ConnectTo(nodes[2], nav.NORTH)
check.truthy(g:Save("cycle.grid"), "saved")
check.truthy(g:Load("cycle.grid"), "loaded")
local other = nav.Create(64)
other:AddWalkableSeed(Vector(0, 0, 0), up)
other:SetupMaxDistance(Vector(0, 0, 0), 300)
other:Generate(function() end)
while delivered < 5 do host.Tick() end
-- Left behind at the close: a generation and searches, queued or running.
local big = nav.Create(16)
big:AddWalkableSeed(Vector(0, 0, 0), up)
big:Generate(function() error("no callback after the close") end)
g:FindPath(function() error("no callback after the close") end)

if cycle == cycles then
  local rows = {}
  for c, a, h, r, z in (file.Read("cycles.txt")):gmatch("(%d+) (%-?%d+) (%d+) (%d+) (%d)") do
    rows[tonumber(c)] = { allocator = tonumber(a), heap = tonumber(h), resident = tonumber(r), sanitized = z == "1" }
  end
  -- The first cycles warm up what a process keeps once (libraries, the
  -- heap's own tables, the sanitizer's caches); from the tenth on nothing
  -- may pile up.
  local from, to = rows[10], rows[cycles]
  local span = cycles - 10
  check.eq(to.allocator, from.allocator, "allocator bytes at the start of cycle " .. cycles .. " and of cycle 10")
  local heapPerCycle = (to.heap - from.heap) / span
  local residentPerCycle = (to.resident - from.resident) / span
  print(string.format("per cycle: heap %+.0f bytes, resident %+.0f bytes%s", heapPerCycle, residentPerCycle,
    to.sanitized and " (sanitizer: exact heap, resident not checked)" or ""))
  if to.sanitized then
    check.eq(to.heap, from.heap, "live heap bytes at the start of cycle " .. cycles .. " and of cycle 10")
  else
    check.truthy(heapPerCycle < 2048, "heap growth per cycle " .. heapPerCycle)
    check.truthy(residentPerCycle < 40960, "resident growth per cycle " .. residentPerCycle)
  end
  print("memory flat")
end
host.Quit(0)
