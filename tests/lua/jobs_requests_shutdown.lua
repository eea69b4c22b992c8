-- Closing the state with thousands of path searches and routes asked for:
-- some run, most still wait on the queue. Each sees its abort flag, the
-- close returns, no callback runs, and nothing is left behind (the
-- sanitizer builds check the leaks).
-- args: --max-seconds 200
-- no-stdout: callback ran
-- stdout: quitting with requests waiting
local grid = require("lib.grid")
local jobs = require("lib.jobs")
require("quillmoor")
jobs.manualPolling()

world.Clear()
world.AddBox(Vector(-1500, -1500, -16), Vector(1500, 1500, 0))
local floors, nodesOf = {}, {}
for k = 1, 2 do
  local floor = nav.Create(24 + 8 * k)
  floor:AddWalkableSeed(Vector(0, 0, 0), grid.up)
  floor:FullGeneration()
  floor:SetHeuristic(nav.HEURISTIC_CUSTOM)  -- uniform cost: long searches
  floors[k] = floor
  nodesOf[k] = floor:GetNodes()
end
local function ran() print("callback ran") end
for i = 1, 3000 do
  local floor, nodes = floors[i % 2 + 1], nodesOf[i % 2 + 1]
  local a, b = nodes[(i * 7919) % #nodes + 1], nodes[(i * 104729) % #nodes + 1]
  if i % 3 == 0 then
    floor:FindRoute(a:GetPos(), b:GetPos(), nil, ran)
  else
    floor:SetStart(a)
    floor:SetEnd(b)
    floor:FindPath(ran)
  end
end
print("quitting with requests waiting")
host.Quit(0)
