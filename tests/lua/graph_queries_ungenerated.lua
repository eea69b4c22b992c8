-- The nearest-node queries answer only on a complete grid: before that,
-- false and an empty table, whatever the nodes.
local check = require("lib.check")
require("quillmoor")
local grid = nav.Create(64)
check.eq(grid:GetClosestNode(Vector(0, 0, 0)), false, "empty Nav")
check.eq(next(grid:GetNearestNodes(Vector(0, 0, 0), 1000)), nil, "empty Nav radius")
grid:CreateNode(Vector(0, 0, 0), Vector(0, 0, 1))
grid:CreateNode(Vector(64, 0, 0), Vector(0, 0, 1))
check.eq(grid:GetClosestNode(Vector(0, 0, 0)), false, "not generated")
local found = grid:GetNearestNodes(Vector(0, 0, 0), 1000)
check.eq(type(found), "table", "a table")
check.eq(next(found), nil, "empty table")
host.Quit(0)
