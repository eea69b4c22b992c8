-- CreateNode checks the distance limit before it looks for a node to reuse:
-- beyond the limit it yields no node even where an existing node lies within
-- the reuse tolerance (0.45 x 64 = 28.8 on each axis), and the count stays.
local check = require("lib.check")
require("quillmoor")
local up = Vector(0, 0, 1)
local grid = nav.Create(64)
local origin = grid:CreateNode(Vector(0, 0, 0), up)
local atLimit = grid:CreateNode(Vector(100, 0, 0), up)
grid:SetupMaxDistance(Vector(0, 0, 0), 100)
for _, case in ipairs({
  { Vector(110, 0, 0), false }, { Vector(100.5, 0, 0), false }, { Vector(100, 0, 20), false },
  { Vector(128.7, 28.7, 0), false }, { Vector(90, 0, 0), atLimit }, { Vector(100, 0, 0), atLimit },
  { Vector(5, 5, 5), origin },
}) do
  check.eq(grid:CreateNode(case[1], up), case[2], "CreateNode(" .. tostring(case[1]) .. ")")
  check.eq(grid:GetNodeTotal(), 2, "count after CreateNode(" .. tostring(case[1]) .. ")")
end
host.Quit(0)
