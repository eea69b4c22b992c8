-- Every method checks its arguments' types, in argument order, before it
-- reads or changes anything.
local check = require("lib.check")
require("quillmoor")
local grid = nav.Create(64)
local a = grid:CreateNode(Vector(0, 0, 0), Vector(0, 0, 1))
local v = Vector(1, 2, 3)

local cases = {
  { function() nav.Create("64") end, "bad argument #1 to 'Create' (number expected, got string)" },
  { function() nav.Create() end, "bad argument #1 to 'Create' (number expected" },
  { function() grid.GetNodeByID(a, 1) end, "bad argument #1 to 'GetNodeByID' (Nav expected, got Node)" },
  { function() grid:GetNodeByID("1") end, "bad argument #2 to 'GetNodeByID' (number expected, got string)" },
  { function() grid:GetNode(5) end, "bad argument #2 to 'GetNode' (Vector expected, got number)" },
  { function() grid:SetGridSize(true) end, "bad argument #2 to 'SetGridSize' (number expected, got boolean)" },
  { function() grid:SetMask(nil) end, "bad argument #2 to 'SetMask' (number expected, got nil)" },
  { function() grid:CreateNode(v, 1) end, "bad argument #3 to 'CreateNode' (Vector expected, got number)" },
  { function() grid:CreateNode(1, 1) end, "bad argument #2 to 'CreateNode' (Vector expected, got number)" },
  { function() grid:RemoveNode(grid) end, "bad argument #2 to 'RemoveNode' (Node expected, got Nav)" },
  { function() grid:GetClosestNode({}) end, "bad argument #2 to 'GetClosestNode' (Vector expected, got table)" },
  { function() grid:GetNearestNodes(v, "3") end, "bad argument #3 to 'GetNearestNodes' (number expected, got string)" },
  { function() grid:GetNearestNodes(3, "3") end, "bad argument #2 to 'GetNearestNodes' (Vector expected, got number)" },
  { function() a:SetDisabled(1) end, "bad argument #2 to 'SetDisabled' (boolean expected, got number)" },
  { function() a:SetPos({1, 2, 3}) end, "bad argument #2 to 'SetPos' (Vector expected, got table)" },
  { function() a:SetNormal(nil) end, "bad argument #2 to 'SetNormal' (Vector expected, got nil)" },
  { function() a:ConnectTo(grid, 1) end, "bad argument #2 to 'ConnectTo' (Node expected, got Nav)" },
  { function() a:ConnectTo(a, "1") end, "bad argument #3 to 'ConnectTo' (number expected, got string)" },
  { function() a:RemoveConnection(nil) end, "bad argument #2 to 'RemoveConnection' (number expected, got nil)" },
  { function() a:IsConnected(v) end, "bad argument #2 to 'IsConnected' (Node expected, got Vector)" },
  { function() a.GetID(grid) end, "bad argument #1 to 'GetID' (Node expected, got Nav)" },
  { function() a.GetPos(v) end, "bad argument #1 to 'GetPos' (Node expected, got Vector)" },
  { function() return a == grid:GetNodeByID(1) and getmetatable(a).__eq(a, v) end,
    "bad argument #2 to '__eq' (Node expected, got Vector)" },
}
for i, case in ipairs(cases) do check.raises(case[1], case[2], "case " .. i) end

-- Nothing changed on the way.
check.eq(grid:GetNodeTotal(), 1, "node count")
check.eq(grid:GetGridSize(), 64, "grid size")
check.eq(grid:GetMask(), 81931, "mask")
check.eq(a:IsDisabled(), false, "disabled")
check.eq(a:GetPos().x, 0, "position")
check.eq(next(a:GetConnections()), nil, "connections")

-- SetDiagonal has no type requirement on its flag: a number passes.
grid:SetDiagonal(1)
check.eq(grid:GetDiagonal(), true, "SetDiagonal(1)")
host.Quit(0)
