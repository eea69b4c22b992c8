-- Generation rules on small worlds of boxes: direction order, step up and
-- down limits, passages, seeds and the distance limit.
local check = require("lib.check")
local grid = require("lib.grid")
require("quillmoor")

local function V(x, y, z) return Vector(x, y, z) end
local function fresh() world.Clear() end
-- The height a downward probe finds at (x, y): seeds get no probe, so tests
-- that compare heights put them where a probe would.
local function ground(x, y)
  return util.TraceLine{start = V(x, y, 1000), endpos = V(x, y, -1000)}.HitPos.z
end

-- Direction order, four directions: north first, then south, east, west, with
-- depth-first back-tracking along parents.
fresh()
world.AddBox(V(-48, -48, -16), V(48, 48, 0))
local g = grid.generate(32, {V(0, 0, 0)})
check.eq(grid.positions(g), "0,0,0 0,32,0 32,32,0 32,0,0 32,-32,0 0,-32,0 -32,-32,0 -32,0,0 -32,32,0",
  "four-direction order")
check.truthy(g:IsGenerated(), "generated")
local seed = g:GetNodeByID(1)
check.eq(seed:GetConnections()[0]:GetID(), 2, "seed linked north")
check.eq(g:GetNodeByID(2):GetConnections()[1]:GetID(), 1, "link back south")

-- Eight directions: the diagonals follow in the order 4, 5, 6, 7.
fresh()
world.AddBox(V(-8, -8, -16), V(8, 8, 0))
for _, c in ipairs({{32, 32}, {-32, 32}, {32, -32}, {-32, -32}}) do
  world.AddBox(V(c[1] - 8, c[2] - 8, -16), V(c[1] + 8, c[2] + 8, 0))
end
check.eq(grid.positions(grid.generate(32, {V(0, 0, 0)}, true)),
  "0,0,0 32,32,0 -32,32,0 32,-32,0 -32,-32,0", "diagonal order")
check.eq(grid.positions(grid.generate(32, {V(0, 0, 0)}, false)), "0,0,0", "no diagonals with four directions")

-- Step up: at most grid size + 0.1 above the current node.
for _, case in ipairs({{32.05, 2}, {32.2, 1}}) do
  fresh()
  world.AddBox(V(-16, -16, -16), V(16, 16, 0))
  world.AddBox(V(31, -16, -100), V(48, 16, case[1]))
  local n = grid.generate(32, {V(0, 0, ground(0, 0))}):GetNodeTotal()
  check.eq(n, case[2], "step up of " .. case[1])
end

-- Step down: at most 30 below.
for _, case in ipairs({{30, 2}, {30.01, 1}}) do
  fresh()
  world.AddBox(V(-16, -16, -16), V(15, 16, case[1]))
  world.AddBox(V(17, -16, -100), V(48, 16, 0))
  local n = grid.generate(32, {V(0, 0, ground(0, 0))}):GetNodeTotal()
  check.eq(n, case[2], "step down of " .. case[1])
end

-- The passage is traced half a grid size up: a low wall is stepped over, a
-- higher one blocks, however thin.
for _, case in ipairs({{10, 2}, {20, 1}}) do
  fresh()
  world.AddBox(V(-16, -16, -16), V(48, 16, 0))
  world.AddBox(V(16.5, -16, 0), V(17.5, 16, case[1]))
  check.eq(grid.generate(32, {V(0, 0, 0)}):GetNodeTotal(), case[2], "wall of height " .. case[1])
end

-- Seeds are snapped to the grid in x and y, not in z, and get no ground probe.
fresh()
for _, case in ipairs({{V(31.9, 32, 5), "0,64,5"}, {V(95, -32, -7.5), "64,-64,-7.5"}, {V(100, -31, 0), "128,0,0"}}) do
  check.eq(grid.positions(grid.generate(64, {case[1]})), case[2], "seed snapped")
end

-- A seed reached by an earlier seed's tree, or on the spot of an earlier
-- seed, is skipped.
fresh()
world.AddBox(V(-16, -16, -16), V(80, 16, 0))
check.eq(grid.positions(grid.generate(32, {V(0, 0, 0), V(64, 0, 0)})), "0,0,0 32,0,0 64,0,0", "covered seed")
fresh()
check.eq(grid.generate(32, {V(0, 0, 0), V(0, 0, 0), V(0, 64, 0)}):GetNodeTotal(), 2, "same-spot seed")

-- Two runs in a row give the same grid; the second starts from the first seed.
fresh()
world.AddBox(V(-100, -100, -16), V(100, 100, 0))
world.AddBox(V(-20, -20, 0), V(20, 20, 20))
g = grid.generate(32, {V(0, 64, 0), V(64, 0, 0)}, true)
local first = grid.describe(g)
check.truthy(g:GetNodeTotal() > 10, "grid of some size")
g:FullGeneration()
check.eq(grid.describe(g), first, "second run")

-- No seeds: at once an empty, generated grid.
g:ClearWalkableSeeds()
local elapsed = g:FullGeneration()
check.truthy(type(elapsed) == "number" and elapsed < 1, "elapsed time of an empty run")
check.eq(g:GetNodeTotal(), 0, "no nodes without seeds")
check.truthy(g:IsGenerated(), "generated without seeds")
check.truthy(not nav.Create(32):IsGenerated(), "a new Nav is not generated")

-- The distance limit: a node at exactly the limit is kept, beyond it not; 0
-- removes the limit; the number is truncated.
fresh()
world.AddBox(V(-16, -16, -16), V(416, 16, 0))
local h = ground(0, 0)
for _, case in ipairs({{V(0, 0, h), 100, 3}, {V(-0.5, 0, h), 100, 2}, {V(0, 0, h), 100.9, 3}, {V(0, 0, h), 0, 9},
                       {V(0, 0, h), -5, 9}, {V(1000, 0, h), 100, 0}}) do
  local d = nav.Create(50)
  d:AddWalkableSeed(V(0, 0, h), grid.up)
  d:SetupMaxDistance(case[1], case[2])
  d:FullGeneration()
  check.eq(d:GetNodeTotal(), case[3], "distance limit " .. case[2] .. " from " .. grid.fmt(case[1]))
end

-- A grid size of 0 or below ends a run at once with an empty, generated grid.
for _, size in ipairs({0, -32}) do
  local z = nav.Create(size)
  z:AddWalkableSeed(V(0, 0, 0), grid.up)
  z:FullGeneration()
  check.eq(z:GetNodeTotal(), 0, "grid size " .. size)
  check.truthy(z:IsGenerated(), "grid size " .. size .. " generated")
end

-- Argument checks come first, in argument order.
check.raises(function() g:AddWalkableSeed(1, grid.up) end, "bad argument #2 to 'AddWalkableSeed' (Vector expected, got number)")
check.raises(function() g:AddWalkableSeed(grid.up) end, "bad argument #3 to 'AddWalkableSeed' (Vector expected, got nil)")
check.raises(function() g:SetupMaxDistance(grid.up, "far") end, "bad argument #3 to 'SetupMaxDistance' (number expected, got string)")
check.raises(function() g.FullGeneration({}) end, "bad argument #1 to 'FullGeneration' (Nav expected, got table)")
check.raises(function() g.IsGenerated(seed) end, "bad argument #1 to 'IsGenerated' (Nav expected, got Node)")
host.Quit(0)
