-- ConnectTo, RemoveConnection, IsConnected and GetConnections.
local check = require("lib.check")
require("quillmoor")
local up = Vector(0, 0, 1)
local grid = nav.Create(64)
local a = grid:CreateNode(Vector(0, 0, 0), up)
local b = grid:CreateNode(Vector(64, 0, 0), up)
local c = grid:CreateNode(Vector(128, 0, 0), up)

check.eq(next(a:GetConnections()), nil, "a new node has no connections")

-- Two-way link in every direction, keys are the direction numbers from 0.
local opposite = { [0] = 1, 0, 3, 2, 7, 6, 5, 4 }
for d = 0, 7 do
  a:ConnectTo(b, d)
  local mine, theirs = a:GetConnections(), b:GetConnections()
  check.eq(mine[d], b, "slot " .. d)
  check.eq(theirs[opposite[d]], a, "opposite slot of " .. d)
  a:RemoveConnection(d)
  check.eq(next(a:GetConnections()), nil, "removed " .. d)
  check.eq(next(b:GetConnections()), nil, "removed on the other side " .. d)
end

-- Keys 0 and 7 only, whatever numDirections the Nav uses.
a:ConnectTo(b, nav.NORTH)
a:ConnectTo(c, nav.SOUTHWEST)
local keys = {}
for k in pairs(a:GetConnections()) do keys[#keys + 1] = k end
table.sort(keys)
check.eq(#keys, 2, "two keys")
check.eq(keys[1], 0, "key NORTH")
check.eq(keys[2], 7, "key SOUTHWEST")
check.truthy(a:IsConnected(b) and a:IsConnected(c), "a lists b and c")
check.truthy(b:IsConnected(a), "b lists a")
check.truthy(not b:IsConnected(c), "b does not list c")

-- The direction is truncated toward zero.
a:RemoveConnection(7.9)
check.eq(a:GetConnections()[7], nil, "RemoveConnection(7.9) is SOUTHWEST")

-- A slot whose partner points elsewhere is cleared all the same.
b:ConnectTo(c, nav.NORTH)  -- c's SOUTH now holds b; a's NORTH still holds b
a:ConnectTo(c, nav.NORTH)  -- overwrites c's SOUTH with a, b keeps its link to c
check.eq(b:GetConnections()[nav.NORTH], c, "b keeps its link to c")
b:RemoveConnection(nav.NORTH)
check.eq(c:GetConnections()[nav.SOUTH], nil, "c's SOUTH cleared though it held a")
check.eq(a:GetConnections()[nav.NORTH], c, "a's own slot untouched")
-- On an empty slot nothing happens.
b:RemoveConnection(nav.EAST)
check.eq(a:GetConnections()[nav.NORTH], c, "nothing else changed")

-- Self-links fill both opposite slots of the one node.
local s = grid:CreateNode(Vector(0, 640, 0), up)
s:ConnectTo(s, nav.NORTH)
local own = s:GetConnections()
check.eq(own[nav.NORTH], s, "self NORTH")
check.eq(own[nav.SOUTH], s, "self SOUTH")
check.truthy(s:IsConnected(s), "connected to itself")
s:RemoveConnection(nav.NORTH)
check.eq(next(s:GetConnections()), nil, "self link removed from both slots")

-- Directions outside 0..7 are refused: no slot changes.
local beforeA, beforeB = check.count(a:GetConnections()), check.count(b:GetConnections())
for _, d in ipairs({ -1, 8, 9, 1e9, -1e9 }) do
  a:ConnectTo(b, d)
  a:RemoveConnection(d)
end
check.eq(check.count(a:GetConnections()), beforeA, "bad directions change nothing on a")
check.eq(check.count(b:GetConnections()), beforeB, "nor on b")
host.Quit(0)
