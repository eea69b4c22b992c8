-- Route ends: snapping a position to the closest node the route can use
-- (off the grid, in the air, where the box cannot stand, beyond the snap
-- radius), partial routes and their reason, Node ends, many routes queued
-- on one grid each delivered to its own callback, and bad arguments.
-- args: --max-seconds 280
-- stdout: route ends ok
local check = require("lib.check")
local jobs = require("lib.jobs")
local rc = require("lib.route_check")
require("quillmoor")
jobs.manualPolling()

local function V(x, y, z) return Vector(x, y, z) end
local BOX = {V(-16, -16, 0), V(16, 16, 72)}

-- Two rooms side by side, walled in, joined by nothing: west x -480..-32,
-- east x 32..480 (a solid block between them), floor top z = 0.
world.Clear()
world.AddBox(V(-512, -512, -32), V(512, 512, 0))
world.AddBox(V(-512, -512, -32), V(-460, 512, 256))  -- 12 wu from the nodes at x = -448
world.AddBox(V(480, -512, -32), V(512, 512, 256))
world.AddBox(V(-512, -512, -32), V(512, -480, 256))
world.AddBox(V(-512, 480, -32), V(512, 512, 256))
world.AddBox(V(-32, -512, -32), V(32, 512, 256))
local g = nav.Create(32)
g:SetDiagonal(true)
g:AddWalkableSeed(V(-256, 0, 0), V(0, 0, 1))
g:AddWalkableSeed(V(256, 0, 0), V(0, 0, 1))
g:FullGeneration()
g:SetHeuristic(nav.HEURISTIC_MANHATTAN)
local startBefore, endBefore = g:GetStart(), g:GetEnd()

-- Off the grid and in the air: a position 24 wu above the floor between
-- nodes snaps to the node below it, and the points begin and end at the
-- positions asked for.
local from, to = V(-300 + 7, 10, 24), V(-100, -200 + 5, 24)
local r = rc.route(g, from, to)
check.eq(r.found, true, "in the air: found")
check.eq(r.points[1], from, "first point is the start position")
check.eq(r.points[#r.points], to, "last point is the goal position")
check.eq(r.nodes[1], g:GetClosestNode(from), "start snapped to the closest node")
check.eq(r.nodes[#r.nodes], g:GetClosestNode(to), "goal snapped to the closest node")

-- Beyond the snap radius: 200 wu above the floor.
r = rc.route(g, V(-300, 0, 200), to)
check.eq(r.found, false, "too high: not found")
check.eq(r.reason, "no node near start", "too high: reason")
check.eq(#r.points, 0, "too high: no points")
r = rc.route(g, from, V(-100, -200, 200))
check.eq(r.reason, "no node near goal", "goal too high: reason")
r = rc.route(g, V(-300, 0, 200), to, {snap = 256})
check.eq(r.found, true, "a larger snap radius reaches the floor")
r = rc.route(g, from, to, {snap = 0})
check.eq(r.reason, "no node near start", "snap 0 off the nodes")
-- Outside the world and NaN: nothing near.
check.eq(rc.route(g, V(5000, 5000, 0), to).reason, "no node near start", "outside the world")
check.eq(rc.route(g, V(0 / 0, 0, 0), to).reason, "no node near start", "NaN start")
check.eq(rc.route(g, from, V(0, 1 / 0, 0)).reason, "no node near goal", "infinite goal")
-- A position inside the wall between the rooms sees no node through it.
check.eq(rc.route(g, V(-20, 0, 0.5), to, {snap = 64}).reason, "no node near start", "inside the wall")

-- Where the box cannot stand: next to a wall the closest node has no room
-- for a 32 wu box, so the route snaps to one that has.
local nearWall = V(-452, 0, 0.5)
local closest = g:GetClosestNode(nearWall)
local stands = function(p)
  local t = util.TraceHull{start = p, endpos = p, mins = V(-16, -16, 18), maxs = V(16, 16, 72)}
  return not t.StartSolid and not t.AllSolid and t.Fraction == 1
end
check.eq(stands(closest:GetPos()), false, "the closest node has no room for the box")
r = rc.route(g, nearWall, to, {hull = BOX})
check.eq(r.found, true, "box near the wall: found")
check.truthy(r.nodes[1] ~= closest, "box near the wall: another node")
check.eq(stands(r.nodes[1]:GetPos()), true, "box near the wall: the box stands at the start node")
check.truthy(r.nodes[1]:GetPos():Distance(nearWall) <= 64, "box near the wall: within two grid steps")
rc.checkSegments(r, nearWall, to, BOX, 32, "box near the wall")
-- Boxes with NaN or inverted corners stand nowhere: the silent result.
for _, h in ipairs({{V(0 / 0, 0, 0), V(16, 16, 72)}, {V(-16, -16, 0), V(0 / 0, 0 / 0, 0 / 0)}, {V(1e30, 0, 0), V(-1e30, 0, 0)}}) do
  check.eq(rc.route(g, from, to, {hull = h, snap = 1e30}).reason, "no node near start", "a box that stands nowhere")
end
-- A box too big for anywhere near.
r = rc.route(g, from, to, {hull = {V(-300, -300, 0), V(300, 300, 72)}})
check.eq(r.reason, "no node near start", "a box with no room anywhere")

-- The other room: not reachable. Without `partial` nothing comes back;
-- with it, the route to the reached node closest to the goal.
local far = V(256, 0, 0.5)
r = rc.route(g, from, far)
check.eq(r.found, false, "other room: not found")
check.eq(r.partial, false, "other room: not partial unless asked")
check.eq(r.reason, "goal not reachable", "other room: reason")
check.eq(#r.nodes, 0, "other room: no nodes")
r = rc.route(g, from, far, {partial = true})
check.eq(r.found, false, "partial: not found")
check.eq(r.partial, true, "partial: partial")
check.eq(r.reason, "goal not reachable", "partial: reason")
local last = r.nodes[#r.nodes]
check.eq(r.points[#r.points], last:GetPos(), "partial: ends at its last node")
check.truthy(last:GetPos().x >= -64.01, "partial: the last node lies by the wall towards the goal")
local goalNode = g:GetClosestNode(far)
for _, n in ipairs(g:GetNodes()) do
  if n:GetPos().x < 0 and not n:IsDisabled() then
    check.truthy(n:GetPos():Distance(goalNode:GetPos()) >= last:GetPos():Distance(goalNode:GetPos()) - 0.01,
      "partial: no node of the start's room lies closer to the goal")
  end
end
rc.checkSegments(r, from, nil, nil, 32, "partial")
-- A disabled goal node is never reached.
goalNode:SetDisabled(true)
check.eq(rc.route(g, far + V(0, 0, 0), far, {snap = 0.01}).reason, "no node near start", "disabled start node")
goalNode:SetDisabled(false)

-- Node ends: used as they are; the points are their positions.
local a, b = g:GetClosestNode(from), g:GetClosestNode(to)
r = rc.route(g, a, b)
check.eq(r.found, true, "nodes: found")
check.eq(r.points[1], a:GetPos(), "nodes: first point")
check.eq(r.points[#r.points], b:GetPos(), "nodes: last point")
r = rc.route(g, a, a)
check.eq(r.found, true, "same node: found")
check.eq(#r.nodes, 1, "same node: one node")
check.eq(#r.points, 1, "same node: one point")
check.eq(r.length, 0, "same node: length 0")
local other = nav.Create(32)
local stranger = other:CreateNode(V(0, 0, 0), V(0, 0, 1))
check.eq(rc.route(g, stranger, b).reason, "no node near start", "another Nav's node")

-- Many routes queued at once on one grid, each with its own ends and
-- options, each delivered once to its own callback; the Nav's own start,
-- end and heuristic are left alone.
local pending, delivered = 0, {}
local want = {}
for i = 1, 60 do
  local p = V(-440 + (i * 37) % 400, -440 + (i * 53) % 880, 0.5)
  local q = V(-440 + (i * 71) % 400, -440 + (i * 29) % 880, 24)
  local options = (i % 3 == 0) and {hull = BOX} or (i % 3 == 1) and {smooth = false} or nil
  want[i] = {p, q}
  pending = pending + 1
  g:FindRoute(p, q, options, function(n, route)
    check.eq(delivered[i], nil, "route " .. i .. " delivered once")
    delivered[i] = route
    pending = pending - 1
  end)
end
jobs.pollUntil(function() return pending == 0 end, "60 routes")
for i = 1, 60 do
  local route = delivered[i]
  check.eq(route.found, true, "queued route " .. i .. " found")
  check.eq(route.points[1], want[i][1], "queued route " .. i .. " starts at its own start")
  check.eq(route.points[#route.points], want[i][2], "queued route " .. i .. " ends at its own goal")
  local alone = rc.route(g, want[i][1], want[i][2], (i % 3 == 0) and {hull = BOX} or (i % 3 == 1) and {smooth = false} or nil)
  check.eq(#alone.points, #route.points, "queued route " .. i .. " as when run alone")
  check.near(alone.length, route.length, 0.001, "queued route " .. i .. " length as when run alone")
end
check.eq(g:GetStart(), startBefore, "the Nav's start is left alone")
check.eq(g:GetEnd(), endBefore, "the Nav's end is left alone")
check.eq(g:GetHeuristic(), nav.HEURISTIC_MANHATTAN, "the Nav's heuristic is left alone")

-- Bad arguments raise and queue nothing (the Nav counts as argument #1).
local cb = function() error("no callback for a call that raised") end
check.raises(function() g:FindRoute(1, to, nil, cb) end, "bad argument #2 to 'FindRoute' (Vector or Node expected, got number)")
check.raises(function() g:FindRoute(from, "x", nil, cb) end, "bad argument #3 to 'FindRoute' (Vector or Node expected, got string)")
check.raises(function() g:FindRoute(from, to, 5, cb) end, "bad argument #4 to 'FindRoute' (table or nil expected, got number)")
check.raises(function() g:FindRoute(from, to, nil, 5) end, "bad argument #5 to 'FindRoute' (function expected, got number)")
check.raises(function() g:FindRoute(from, to, {hull = {from}}, cb) end, "option 'hull' must be {mins, maxs}")
check.raises(function() g:FindRoute(from, to, {smooth = 1}, cb) end, "option 'smooth' must be a boolean")
check.raises(function() g:FindRoute(from, to, {snap = -1}, cb) end, "option 'snap' must be a number of 0 or more")
check.raises(function() g:FindRoute(from, to, {snap = 0 / 0}, cb) end, "option 'snap'")
check.raises(function() g:FindRoute(from, to, {smoth = false}, cb) end, "option 'smoth'")
check.raises(function() g:FindRoute(from, to, {[1] = true}, cb) end, "unknown option")
for _ = 1, 5 do host.Tick(); jobs.spin(0.01); nav.Poll() end

print("route ends ok")
host.Quit(0)
