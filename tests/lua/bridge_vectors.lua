-- Vectors pushed by the module are fresh each time and are built by the
-- function the global "Vector" held at the first push.
local check = require("lib.check")
require("quillmoor")
local grid = nav.Create(64)
local node = grid:CreateNode(Vector(1, 2, 3), Vector(0, 0, 1))

local a, b = node:GetPos(), node:GetPos()
check.truthy(a == b, "equal components")
check.truthy(rawequal(a, b) == false, "distinct vectors")
a.x = 100
check.eq(b.x, 1, "other vector untouched")
check.eq(node:GetPos().x, 1, "node untouched")

-- The reference made at the first push stays: a new global changes nothing,
-- not even one that is not a function.
local original = Vector
Vector = function() return "replaced" end
check.eq(tostring(node:GetPos()), tostring(original(1, 2, 3)), "first constructor kept")
Vector = 42
check.eq(node:GetPos().z, 3, "first constructor kept with a non-function global")
Vector = original

-- The same node pushed twice compares equal.
check.truthy(grid:CreateNode(Vector(1, 2, 3), Vector(0, 0, 1)) == node, "same node pushed twice is equal")
host.Quit(0)
