-- RemoveNode drops a node from the grid and renumbers the later ones; the
-- removed record keeps its old id and its own links. A node that is not the
-- entry at its id (removed before, or of another Nav) is left alone.
local check = require("lib.check")
require("quillmoor")
local up = Vector(0, 0, 1)
local grid = nav.Create(64)
local n = {}
for i = 1, 5 do n[i] = grid:CreateNode(Vector(64 * i, 0, 0), up) end
n[2]:ConnectTo(n[3], nav.EAST)
n[3]:ConnectTo(n[4], nav.EAST)
n[3]:ConnectTo(n[1], nav.NORTH)

grid:RemoveNode(n[3])
check.eq(grid:GetNodeTotal(), 4, "total after removal")
for _, case in ipairs({ {n[1], 1}, {n[2], 2}, {n[4], 3}, {n[5], 4} }) do
  check.eq(case[1]:GetID(), case[2], "renumbered id")
  check.eq(grid:GetNodeByID(case[2]), case[1], "entry " .. case[2])
end
check.eq(n[3]:GetID(), 3, "removed node keeps its old id")
check.truthy(n[3] == n[4], "and equals the node that now has it")
check.eq(grid:GetNode(Vector(192, 0, 0)), false, "no longer found by position")

-- The removed node still lists its neighbours; they no longer list it.
local links = n[3]:GetConnections()
check.eq(links[nav.WEST], n[2], "removed keeps WEST")
check.eq(links[nav.EAST], n[4], "removed keeps EAST")
check.eq(links[nav.NORTH], n[1], "removed keeps NORTH")
check.truthy(n[3]:IsConnected(n[2]), "removed node still connected")
check.truthy(not n[2]:IsConnected(n[3]), "neighbour no longer connected")
check.eq(n[2]:GetConnections()[nav.EAST], nil, "EAST slot of the neighbour cleared")
check.eq(n[4]:GetConnections()[nav.WEST], nil, "WEST slot of the neighbour cleared")
check.eq(n[1]:GetConnections()[nav.SOUTH], nil, "SOUTH slot of the neighbour cleared")

-- Removing it again must not remove n[4], which now has its old index.
grid:RemoveNode(n[3])
check.eq(grid:GetNodeTotal(), 4, "second removal changes nothing")
check.eq(grid:GetNodeByID(3), n[4], "n[4] still there")

-- A node of another Nav with a valid index here is left alone too.
local other = nav.Create(64)
local foreign = other:CreateNode(Vector(0, 0, 0), up)
grid:RemoveNode(foreign)
check.eq(grid:GetNodeTotal(), 4, "foreign node changes nothing")
check.eq(other:GetNodeTotal(), 1, "nor its own Nav")

-- Removing the last entry keeps every other id.
grid:RemoveNode(n[5])
check.eq(grid:GetNodeTotal(), 3, "total after removing the last")
check.eq(n[4]:GetID(), 3, "others keep their ids")

-- A removed node stays usable and can be moved without entering the grid.
n[3]:SetPos(Vector(64, 0, 0))
check.eq(grid:GetNode(Vector(64, 0, 0)), n[1], "position lookups ignore removed nodes")
check.eq(grid:CreateNode(Vector(9000, 0, 0), up):GetID(), 4, "ids continue from the count")
host.Quit(0)
