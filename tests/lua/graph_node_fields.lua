-- A node's own fields: fresh vectors from the getters, setters that take
-- effect at once, equality by id (across Navs too), scores before any search.
local check = require("lib.check")
require("quillmoor")
local grid = nav.Create(64)
local node = grid:CreateNode(Vector(1.5, -2.25, 3), Vector(0, 0.6, 0.8))

local p1, p2 = node:GetPos(), node:GetPos()
check.truthy(p1 == p2 and not rawequal(p1, p2), "two equal, distinct vectors")
p1.x = 99
check.eq(node:GetPos().x, 1.5, "changing a returned vector does not move the node")
check.eq(p2.x, 1.5, "nor the other vector")
check.near(node:GetNormal().y, 0.6, 1e-6, "normal y")
check.eq(node:GetNormal().y, Vector(0, 0.6, 0).y, "normal y in single precision")

node:SetPos(Vector(7, 8, 9))
local moved = node:GetPos()
check.eq(moved.x + moved.y + moved.z, 24, "SetPos")
node:SetNormal(Vector(1, 0, 0))
check.eq(node:GetNormal().x, 1, "SetNormal")
check.eq(node:IsDisabled(), false, "not disabled")
node:SetDisabled(true)
check.eq(node:IsDisabled(), true, "disabled")
node:SetDisabled(false)
check.eq(node:IsDisabled(), false, "enabled again")
check.eq(node:GetScoreF(), 0, "scoreF before any search")
check.eq(node:GetScoreG(), 0, "scoreG before any search")

-- Equality is by id: the first nodes of two Navs are equal, different ids are not.
local other = nav.Create(32)
local foreign = other:CreateNode(Vector(500, 500, 500), Vector(0, 0, 1))
check.truthy(node == foreign, "same id in two Navs")
local second = grid:CreateNode(Vector(500, 0, 0), Vector(0, 0, 1))
check.truthy(node ~= second, "different ids")
check.truthy(grid:GetNodeByID(1) == node, "pushed twice")
host.Quit(0)
