-- One-way drops and jumps in generation on small worlds of boxes: a ledge a
-- player drops off and never climbs back, a ledge a player jumps onto, the
-- heights that turn them on, and what blocks them (a railing, an overhang,
-- a low ceiling).
-- stdout: gen drops ok
local check = require("lib.check")
local grid = require("lib.grid")
local jobs = require("lib.jobs")
require("quillmoor")
jobs.manualPolling()

local function V(x, y, z) return Vector(x, y, z) end
local E, W = nav.EAST, nav.WEST

-- The settings: defaults, read back, NaN refused.
local g = nav.Create(32)
check.eq(g:GetMaxDrop(), 30, "default drop: the walking limit")
check.eq(g:GetMaxJump(), 0, "default jump: none")
g:SetMaxDrop(512)
g:SetMaxJump(48)
check.eq(g:GetMaxDrop(), 512, "drop read back")
check.eq(g:GetMaxJump(), 48, "jump read back")
check.raises(function() g:SetMaxDrop(0 / 0) end, "SetMaxDrop: the height must be a number, not NaN", "NaN drop")
check.raises(function() g:SetMaxJump(0 / 0) end, "SetMaxJump: the height must be a number, not NaN", "NaN jump")
check.raises(function() g:SetMaxDrop("high") end, "number expected", "drop of the wrong type")
check.eq(g:GetMaxDrop(), 512, "refused settings change nothing")

-- A grid of 32 from one seed with the given drop and jump heights.
local function generate(seed, drop, jump)
  local n = nav.Create(32)
  if drop then n:SetMaxDrop(drop) end
  if jump then n:SetMaxJump(jump) end
  n:AddWalkableSeed(seed, V(0, 0, 1))
  n:FullGeneration()
  return n
end

local function path(n, from, to)
  local a, b = n:GetNode(from), n:GetNode(to)
  assert(a and b, "both ends are nodes")
  local found, p = jobs.search(n, a, b)
  return found, p
end

-- A ledge: a platform 100 wu high (x up to 16) above a floor (x from 16):
-- three rows of three nodes on top, three rows of six below.
local function ledge()
  world.Clear()
  world.AddBox(V(-80, -48, -16), V(16, 48, 100))
  world.AddBox(V(16, -48, -16), V(200, 48, 0))
end
local top, below = V(0, 0, 100), V(32, 0, 0)

ledge()
check.eq(generate(top):GetNodeTotal(), 9, "no drop at the default height")
check.eq(generate(top, 90):GetNodeTotal(), 9, "no drop higher than the setting")
-- Beside the ledge and the floor there is nothing: no drop into the void,
-- however high the setting.
check.eq(generate(top, math.huge):GetNodeTotal(), 27, "no drop where no ground was found")
local d = generate(top, 150)
check.eq(d:GetNodeTotal(), 27, "the floor below is reached by the drop")
local upper, lower = d:GetNode(top), d:GetNode(below)
check.eq(upper:GetConnections()[E], lower, "drop linked in the step's direction")
check.eq(lower:GetConnections()[W], nil, "not linked back up")
local found, p = path(d, V(-64, 32, 100), V(192, -32, 0))
check.eq(found, true, "a path down the ledge")
found = path(d, V(192, -32, 0), V(-64, 32, 100))
check.eq(found, false, "no path climbs back up the drop")
-- The same grid, node for node, from a run on the thread pool.
local j = nav.Create(32)
j:SetMaxDrop(150)
j:AddWalkableSeed(top, V(0, 0, 1))
local done = false
j:Generate(function() done = true end)
jobs.pollUntil(function() return done end, "generation job")
check.eq(grid.describe(j), grid.describe(d), "job and full generation make the same grid with drops")

-- A railing along the edge stops a player walking off.
ledge()
world.AddBox(V(8, -48, 100), V(16, 48, 130))
check.eq(generate(top, 150):GetNodeTotal(), 9, "railing blocks the drop")
-- An overhang above the landing stops the fall.
ledge()
world.AddBox(V(20, -48, 40), V(60, 48, 60))
check.eq(generate(top, 150):GetNode(below), false, "overhang blocks the fall")

-- A ledge 48 wu high (x from 16) beside a floor (x up to 16): jumped onto
-- with a jump of at least 48, and dropped off only with drops on.
local function step()
  world.Clear()
  world.AddBox(V(-80, -48, -16), V(16, 48, 0))
  world.AddBox(V(16, -48, -16), V(200, 48, 48))
end
local floor, shelf = V(0, 0, 0), V(32, 0, 48)
step()
check.eq(generate(floor):GetNodeTotal(), 9, "no jump by default")
check.eq(generate(floor, nil, 40):GetNodeTotal(), 9, "no jump higher than the setting")
local u = generate(floor, nil, 50)
check.eq(u:GetNodeTotal(), 27, "the shelf is reached by the jump")
check.eq(u:GetNode(floor):GetConnections()[E], u:GetNode(shelf), "jump linked up in the step's direction")
check.eq(u:GetNode(shelf):GetConnections()[W], nil, "no way back down without drops")
found = path(u, V(-64, 0, 0), V(192, 0, 48))
check.eq(found, true, "a path up by the jump")
found = path(u, V(192, 0, 48), V(-64, 0, 0))
check.eq(found, false, "no path back down")
local both = generate(floor, 60, 50)
check.eq(both:GetNode(shelf):GetConnections()[W], both:GetNode(floor), "with drops, the way down is a drop")
found = path(both, V(192, 0, 48), V(-64, 0, 0))
check.eq(found, true, "a path down by the drop")
-- A low ceiling over the floor leaves no room to jump.
step()
world.AddBox(V(-80, -48, 100), V(16, 48, 110))
check.eq(generate(floor, nil, 50):GetNodeTotal(), 9, "ceiling blocks the jump")

print("gen drops ok")
host.Quit(0)
