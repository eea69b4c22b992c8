-- Closing the state with jobs queued and running: each job sees its abort
-- flag and stops, the close returns, and no callback runs.
-- args: --max-seconds 200
-- no-stdout: callback ran
-- stdout: quitting with jobs under way
local grid = require("lib.grid")
local jobs = require("lib.jobs")
require("quillmoor")
jobs.manualPolling()

world.Clear()
world.AddBox(Vector(-2000, -2000, -16), Vector(2000, 2000, 0))
local floor = nav.Create(24)
floor:AddWalkableSeed(Vector(0, 0, 0), grid.up)
floor:FullGeneration()
local nodes = floor:GetNodes()
floor:SetHeuristic(nav.HEURISTIC_CUSTOM)  -- uniform cost: long searches
floor:SetStart(nodes[1])
floor:SetEnd(nodes[#nodes])
-- More searches than workers: some run, the rest wait in the queue.
for _ = 1, 12 do floor:FindPath(function() print("callback ran") end) end
-- Generation runs on two more Navs.
for _ = 1, 2 do
  local g = nav.Create(8)
  g:AddWalkableSeed(Vector(0, 0, 0), grid.up)
  g:Generate(function() print("callback ran") end)
end
print("quitting with jobs under way")
host.Quit(0)
