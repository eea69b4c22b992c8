-- Every Nav and Node method called from the script thread while generation
-- and path jobs of the same Nav run on the pool. Under ThreadSanitizer this
-- shows that the two sides never touch a Nav's data at once; here, that
-- nothing crashes and every job is delivered.
-- args: --max-seconds 280
-- stdout: stress ok
local check = require("lib.check")
local grid = require("lib.grid")
local jobs = require("lib.jobs")
require("quillmoor")
jobs.manualPolling()

world.Clear()
world.AddBox(Vector(-600, -600, -16), Vector(600, 600, 0))
world.AddBox(Vector(-100, -300, 0), Vector(-80, 300, 100))

local g = nav.Create(16)
g:SetDiagonal(true)
g:AddWalkableSeed(Vector(0, 0, 0), grid.up)
local other = nav.Create(16)
other:AddWalkableSeed(Vector(0, 0, 0), grid.up)
other:FullGeneration()
local foreign = other:GetNodeByID(1)

local delivered, queued = 0, 0
local function count() delivered = delivered + 1 end
local function search(hull)
  queued = queued + 1
  if hull then g:FindPathHull(Vector(-8, -8, 0), Vector(8, 8, 32), count) else g:FindPath(count) end
end

local random = math.random
math.randomseed(7)
local function anyNode()
  local total = g:GetNodeTotal()
  if total == 0 then return nil end
  return g:GetNodeByID(random(1, total))
end

-- Methods whose results the script does not look at: they run side by side
-- with the jobs, that is all.
local function touchEverything(round)
  local total = g:GetNodeTotal()
  local a, b = anyNode(), anyNode()
  local list = g:GetNodes()
  g:GetNearestNodes(Vector(random(-500, 500), random(-500, 500), 0), 40)
  g:GetClosestNode(Vector(random(-500, 500), random(-500, 500), 10))
  g:GetNode(Vector(0, 16, 0))
  g:IsGenerated(); g:GetDiagonal(); g:GetGridSize(); g:GetMask(); g:GetHeuristic()
  g:GetStart(); g:GetEnd()
  g:SetMask(g:GetMask())
  g:SetHeuristic(round % 3)
  g:SetupMaxDistance(Vector(0, 0, 0), 0)
  if round % 7 == 0 then g:AddWalkableSeed(Vector(0, 0, 0), grid.up) end
  -- A flood may raise its own error on odd grids (a node linked twice).
  if a then pcall(g.Flood, g, {{a, 1, 0}}) end
  g:GetTerritory(Vector(0, 0, 0))
  if a and b then
    g:SetStart(a)
    g:SetEnd(b)
    search(round % 2 == 0)
    a:GetID(); a:GetPos(); a:GetNormal(); a:GetScoreF(); a:GetScoreG(); a:IsDisabled()
    a:GetConnections(); a:IsConnected(b); local _ = a == b
    a:SetDisabled(round % 5 == 0)
    a:SetNormal(Vector(0, 0, 1))
    a:SetPos(a:GetPos())
    if round % 3 == 0 then
      a:ConnectTo(b, round % 8)
      a:RemoveConnection((round + 1) % 8)
      a:ConnectTo(foreign, nav.SOUTH)
      foreign:RemoveConnection(nav.NORTH)
    end
    if round % 50 == 0 then g:RemoveNode(b) end
  end
  if round % 40 == 0 then g:CreateNode(Vector(random(-500, 500), random(-500, 500), 0), grid.up) end
  if round % 90 == 0 then g:SetDiagonal(round % 180 == 0) end
  if round % 200 == 0 then g:SetGridSize(16) end
  if round % 60 == 0 then g:Save("stress.nav") end
  if round % 120 == 0 then g:Load("stress.nav") end
  return total, #list
end

-- Background generation, and the script busy meanwhile.
local generations = 0
g:Generate(function() generations = generations + 1 end)
local round = 0
while not g:IsGenerated() and round < 5000 do
  round = round + 1
  touchEverything(round)
  if round % 10 == 0 then nav.Poll() end
end
check.truthy(g:IsGenerated(), "generation ended while the script kept working")
-- A FullGeneration while a Generate job of the same Nav runs: the two take
-- turns on one run.
g:Generate(function() generations = generations + 1 end)
g:FullGeneration()
check.truthy(g:IsGenerated(), "shared run ended")
for r = 1, 300 do
  touchEverything(round + r)
  if r % 10 == 0 then nav.Poll() end
end
jobs.pollUntil(function() return delivered == queued and generations == 2 end, "every job delivered")
print("stress ok", round, queued)
host.Quit(0)
