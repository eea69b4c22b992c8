-- Regenerate and RegenerateNow: a box of the grid made anew after the world
-- changed there, the rest of the grid and the Node values of it kept; the
-- refusals of a generation run while a regeneration job runs.
-- args: --max-seconds 880
local check = require("lib.check")
local jobs = require("lib.jobs")
require("quillmoor")
jobs.manualPolling()
local up = Vector(0, 0, 1)

-- A floor 1024 x 512 with a wall across it at x = 0 and a door in the wall.
local function rooms(doorShut)
  world.Clear()
  world.AddBox(Vector(-512, -256, -16), Vector(512, 256, 0))
  world.AddBox(Vector(-8, -256, 0), Vector(8, -48, 128))
  world.AddBox(Vector(-8, 48, 0), Vector(8, 256, 128))
  if doorShut then world.AddBox(Vector(-8, -48, 0), Vector(8, 48, 128)) end
end
local doorMins, doorMaxs = Vector(-40, -48, -8), Vector(40, 48, 128)
local function inDoorway(p)
  return p.x >= -40 and p.x <= 40 and p.y >= -48 and p.y <= 48 and p.z >= -8 and p.z <= 128
end

local function generated(grid)
  grid = grid or nav.Create(32)
  grid:SetDiagonal(true)
  grid:ClearWalkableSeeds()
  grid:AddWalkableSeed(Vector(-384, 0, 0.03125), up)
  grid:AddWalkableSeed(Vector(384, 0, 0.03125), up)
  grid:FullGeneration()
  return grid
end

-- Argument checks come first.
rooms(true)
local g = generated()
check.raises(function() g:Regenerate(doorMins, doorMaxs) end, "function expected", "no callback")
check.raises(function() g:Regenerate(1, doorMaxs, print) end, "Vector expected", "mins")
check.raises(function() g:RegenerateNow(doorMins) end, "Vector expected", "maxs")

-- What the script holds: a node inside the box, one outside, the order of
-- the outside ones, a link beside the slots into the box.
local before = g:GetNodes()
local inside, outside, kept = nil, nil, {}
for _, node in ipairs(before) do
  if inDoorway(node:GetPos()) then inside = inside or node else kept[#kept + 1] = node end
end
outside = kept[1]
check.truthy(inside and outside, "nodes on both sides of the box")
local insideID = inside:GetID()
local pad = kept[#kept]
pad:AddLink(inside, 10)
pad:AddLink(outside, 20)

rooms(false)
local seconds = g:RegenerateNow(doorMaxs, doorMins)   -- corners in either order
check.eq(type(seconds), "number", "RegenerateNow gives the seconds it took")
check.eq(g:IsGenerated(), true, "generated after it")

-- The outside nodes come first, in their old order; the new ones after.
for i, node in ipairs(kept) do check.eq(node:GetID(), i, "kept node " .. i .. " renumbered in order") end
local total = g:GetNodeTotal()
check.truthy(total > #kept, "nodes made in the doorway")
for id = #kept + 1, total do
  check.truthy(inDoorway(g:GetNodeByID(id):GetPos()), "new node " .. id .. " inside the box")
end
check.eq(inside:GetID(), insideID, "a removed node keeps its last id")
check.raises(function() inside:AddLink(outside, 1) end, "not in a Nav", "a removed node takes no link")
local links = pad:GetLinks()
check.eq(#links, 1, "the link into the box is gone, the other stays")
check.eq(links[1].node, outside, "the link that stays")

-- A path through the open door now.
g:SetStart(g:GetClosestNode(Vector(-384, 0, 0)))
g:SetEnd(g:GetClosestNode(Vector(384, 0, 0)))
local found
g:FindPath(function(_, f) found = f end)
jobs.pollUntil(function() return found ~= nil end, "path")
check.eq(found, true, "a path through the regenerated doorway")

-- The same as a full generation of the open world.
local full = generated()
check.eq(g:GetNodeTotal(), full:GetNodeTotal(), "as many nodes as a full generation")

-- A box with NaN holds nothing: nothing changes.
local nan = 0 / 0
check.eq(type(g:RegenerateNow(Vector(nan, 0, 0), Vector(10, 10, 10))), "number", "NaN box")
check.eq(g:GetNodeTotal(), total, "NaN box changes nothing")

-- The job, on a big grid so that it is still running when the next lines
-- run: meanwhile the Nav counts as generating.
world.Clear()
world.AddBox(Vector(-1024, -1024, -16), Vector(1024, 1024, 0))
local big = nav.Create(16)
big:SetDiagonal(true)
big:AddWalkableSeed(Vector(0, 0, 0.03125), up)
big:FullGeneration()
local bigTotal = big:GetNodeTotal()
local delivered, second, generateCalled = 0, false, false
big:Regenerate(Vector(-1024, -1024, -64), Vector(1024, 1024, 64), function(n)
  check.eq(n:GetNodeTotal(), big:GetNodeTotal(), "the callback gets the Nav")
  delivered = delivered + 1
end)
big:Regenerate(Vector(0, 0, -64), Vector(64, 64, 64), function() second = true end)
big:Generate(function() generateCalled = true end)
check.eq(big:Save("big.grid"), false, "Save refuses while the regeneration runs")
check.eq(big:Load("big.grid"), false, "Load refuses too")
check.eq(big:RegenerateNow(Vector(0, 0, -64), Vector(64, 64, 64)), false, "RegenerateNow refuses too")
jobs.pollUntil(function() return delivered == 1 end, "regeneration delivered")
for _ = 1, 20 do nav.Poll() jobs.spin(0.002) end
check.eq(delivered, 1, "delivered once")
check.eq(second, false, "a Regenerate while one runs does nothing")
check.eq(generateCalled, false, "a Generate while it runs does nothing")
check.eq(big:GetNodeTotal(), bigTotal, "the whole floor made again")
check.eq(big:Save("big.grid"), true, "Save once it has ended")

-- FullGeneration while a regeneration job runs takes the Nav over: the grid
-- is the full run's, and the job's callback still comes.
local takenOver = false
big:Regenerate(Vector(-1024, -1024, -64), Vector(1024, 1024, 64), function() takenOver = true end)
big:FullGeneration()
check.eq(big:GetNodeTotal(), bigTotal, "the full run's grid")
jobs.pollUntil(function() return takenOver end, "regeneration taken over")
check.eq(big:GetNodeTotal(), bigTotal, "still the full run's grid")
check.eq(big:IsGenerated(), true, "generated")

print("regenerate ok")
host.Quit(0)
