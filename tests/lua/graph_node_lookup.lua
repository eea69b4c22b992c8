-- Node ids seen from 1, GetNodeByID bounds and truncation, GetNode's strict
-- per-axis tolerance of 0.45 grid sizes and its lower-id rule.
local check = require("lib.check")
require("quillmoor")
local up = Vector(0, 0, 1)
local grid = nav.Create(64)
local origin = grid:CreateNode(Vector(0, 0, 0), up)
local far = grid:CreateNode(Vector(1000, 0, 0), up)
local third = grid:CreateNode(Vector(0, 1000, 0), up)
check.eq(origin:GetID(), 1, "first id")
check.eq(third:GetID(), 3, "third id")
check.eq(grid:GetNodeTotal(), 3, "total")

for _, case in ipairs({ {1, origin}, {1.9, origin}, {2, far}, {3.99, third}, {0, false}, {-1, false},
                         {0.5, false}, {4, false}, {1e300, false}, {-1e300, false}, {0 / 0, false} }) do
  check.eq(grid:GetNodeByID(case[1]), case[2], "GetNodeByID(" .. tostring(case[1]) .. ")")
end

local nodes = grid:GetNodes()
check.eq(check.count(nodes), 3, "GetNodes count")
for i = 1, 3 do check.eq(nodes[i], grid:GetNodeByID(i), "GetNodes[" .. i .. "]") end
-- Extra arguments change nothing: the nodes go into a new table.
local mine = {}
local given = grid:GetNodes(mine)
check.truthy(not rawequal(given, mine) and next(mine) == nil, "argument table untouched")
check.eq(check.count(given), 3, "GetNodes with an extra argument")

-- 0.45 * 64 = 28.8 in single precision; the test is strict, per axis.
for _, case in ipairs({
  { Vector(28.79, 0, 0), origin }, { Vector(28.8, 0, 0), false }, { Vector(-28.79, 0, 0), origin },
  { Vector(0, 28.8, 0), false }, { Vector(0, 0, -28.8), false }, { Vector(28.79, -28.79, 28.79), origin },
  { Vector(1028.79, 0, 0), far }, { Vector(0 / 0, 0, 0), false }, { Vector(1 / 0, 0, 0), false },
}) do
  check.eq(grid:GetNode(case[1]), case[2], "GetNode(" .. tostring(case[1]) .. ")")
end

-- Two nodes within the tolerance: the lower id wins. CreateNode would reuse,
-- so the second one is moved there.
third:SetPos(Vector(10, 0, 0))
check.eq(grid:GetNode(Vector(5, 0, 0)), origin, "lower id first")
origin:SetPos(Vector(-500, 0, 0))
check.eq(grid:GetNode(Vector(5, 0, 0)), third, "then the other")
check.eq(grid:GetNode(Vector(-500, 0, 0)), origin, "found at its new place")

-- The tolerance follows the grid size at once; 0 or below finds nothing.
grid:SetGridSize(16)
check.eq(grid:GetNode(Vector(17.3, 0, 0)), false, "7.3 away at grid 16 (tolerance 7.2)")
check.eq(grid:GetNode(Vector(17.1, 0, 0)), third, "7.1 away at grid 16")
for _, size in ipairs({ 0, -64 }) do
  grid:SetGridSize(size)
  check.eq(grid:GetNode(Vector(10, 0, 0)), false, "grid size " .. size)
end
-- With nothing found, CreateNode appends even at an occupied place.
local twin = grid:CreateNode(Vector(10, 0, 0), up)
check.eq(twin:GetID(), 4, "twin appended")
grid:SetGridSize(64)
check.eq(grid:GetNode(Vector(10, 0, 0)), third, "twin behind the lower id")

-- CreateNode within the tolerance returns the existing node unchanged.
local again = grid:CreateNode(Vector(20, 20, 20), Vector(1, 0, 0))
check.eq(again, third, "reused")
check.eq(again:GetNormal().x, 0, "normal unchanged")
check.eq(grid:GetNodeTotal(), 4, "no new node")
host.Quit(0)
