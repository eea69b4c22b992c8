-- A value's type comes from the value, never from its metatable's fields:
-- a script can rewrite "MetaID" and "MetaName" (getmetatable is open) and
-- make userdata of its own (newproxy), and none of that makes a Node, a Nav
-- or a Vector out of something else.
local check = require("lib.check")
require("quillmoor")
local grid = nav.Create(64)
local node = grid:CreateNode(Vector(1, 2, 3), Vector(0, 0, 1))
local other = grid:CreateNode(Vector(65, 2, 3), Vector(0, 0, 1))

-- A proxy dressed up as a Node or a Nav is plain userdata.
local proxy = newproxy(true)
getmetatable(proxy).MetaID = 7457
getmetatable(proxy).MetaName = "Node"
check.raises(function() return node.GetPos(proxy) end, "(Node expected, got userdata)", "proxy as a Node")
check.raises(function() return grid:GetClosestNode(proxy) end, "(Vector expected, got userdata)", "proxy as a Vector")
check.raises(function() return grid:Flood({{proxy, 1, 0}}) end, "table values incorrect", "proxy as a Flood seed")
getmetatable(proxy).MetaID = 7456
check.raises(function() return grid.GetNodeTotal(proxy) end, "(Nav expected, got userdata)", "proxy as a Nav")
check.raises(function() return grid.Save(proxy, "x.dat") end, "(Nav expected, got userdata)", "proxy saved as a Nav")

-- The shared metatables rewritten: every value keeps its own type.
local nodeMeta, navMeta, vectorMeta = getmetatable(node), getmetatable(grid), getmetatable(Vector())
local cases = {
  {meta = nodeMeta, id = 7456, call = function() return grid.GetNodeTotal(node) end, text = "(Nav expected, got Node)"},
  {meta = nodeMeta, id = 8, call = function() return grid:GetClosestNode(node) end, text = "(Vector expected, got Node)"},
  {meta = navMeta, id = 7457, call = function() return node.GetPos(grid) end, text = "(Node expected, got Nav)"},
  {meta = vectorMeta, id = 7457, call = function() return node.GetID(Vector(1, 2, 3)) end,
   text = "(Node expected, got Vector)"},
  {meta = vectorMeta, id = 7456, call = function() return grid.GetNodeTotal(Vector(1, 2, 3)) end,
   text = "(Nav expected, got Vector)"},
}
for i, case in ipairs(cases) do
  local savedID, savedName = case.meta.MetaID, case.meta.MetaName
  case.meta.MetaID = case.id
  case.meta.MetaName = "forged"
  check.raises(case.call, case.text, "case " .. i)
  -- The real values still work while the fields are forged, and so do
  -- values made after the change.
  check.eq(node:GetPos().y, 2, "case " .. i .. ": node position")
  check.eq(grid:GetNodeTotal(), 2, "case " .. i .. ": node total")
  check.eq(grid:GetNodeByID(2):GetID(), 2, "case " .. i .. ": a node pushed after the change")
  check.truthy(grid:GetNodeByID(2) == other, "case " .. i .. ": node equality")
  check.eq(grid:GetNode(Vector(65, 2, 3)), other, "case " .. i .. ": node at a position")
  case.meta.MetaID, case.meta.MetaName = savedID, savedName
end

-- The fields are gone altogether: nothing changes either.
nodeMeta.MetaID = nil
check.eq(grid:GetNodeByID(1):GetPos().x, 1, "node without a MetaID field")
check.raises(function() return node.GetPos(42) end, "(Node expected, got number)", "number as a Node")
print("held")
host.Quit(0)
