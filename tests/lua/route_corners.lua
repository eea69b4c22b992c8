-- Routes keep the corners a walker cannot cut: around a pillar, around a
-- hole in the floor, along a ledge above a lower floor, and through a narrow
-- door for a box; on open floor they run straight. Every shortcut a route
-- takes is checked against the rules (trace and ground samples) here.
-- args: --max-seconds 280
-- stdout: route corners ok
local check = require("lib.check")
local jobs = require("lib.jobs")
local rc = require("lib.route_check")
require("quillmoor")
jobs.manualPolling()

local function V(x, y, z) return Vector(x, y, z) end
local BOX = {V(-16, -16, 0), V(16, 16, 72)}

-- A walled room of floor (top z = 0) from -480 to 480 on both axes, with
-- `extra(world)` adding what the scene needs; a grid generated on it.
local function scene(extra, floors)
  world.Clear()
  for _, f in ipairs(floors or {{V(-480, -480, -32), V(480, 480, 0)}}) do world.AddBox(f[1], f[2]) end
  world.AddBox(V(-512, -512, -32), V(-480, 512, 256))
  world.AddBox(V(480, -512, -32), V(512, 512, 256))
  world.AddBox(V(-512, -512, -32), V(512, -480, 256))
  world.AddBox(V(-512, 480, -32), V(512, 512, 256))
  if extra then extra() end
  local g = nav.Create(32)
  g:SetDiagonal(true)
  g:AddWalkableSeed(V(384, 384, 0), V(0, 0, 1))
  g:FullGeneration()
  check.truthy(g:GetNodeTotal() > 100, "a grid on the scene")
  return g
end

local function routeBoth(g, from, to, hull, what)
  local smooth = rc.route(g, from, to, {hull = hull})
  check.eq(smooth.found, true, what .. ": found")
  check.eq(smooth.reason, nil, what .. ": no reason")
  local plain = rc.route(g, from, to, {hull = hull, smooth = false})
  check.eq(#plain.points, #plain.nodes + 2, what .. ": unsmoothed points are from, the nodes, to")
  check.eq(#smooth.nodes, #plain.nodes, what .. ": smoothing keeps the node path")
  check.near(smooth.length, rc.length(smooth.points), 0.05, what .. ": length along the points")
  check.truthy(smooth.length <= plain.length + 0.01, what .. ": no longer than the node path")
  rc.checkSegments(smooth, from, to, hull, 32, what)
  return smooth, plain
end

-- Open floor: one straight move.
do
  local g = scene()
  local from, to = V(-300, -200, 0.5), V(300, 250, 0.5)
  local r = routeBoth(g, from, to, nil, "open floor")
  check.eq(#r.points, 2, "open floor: straight from start to goal")
  check.near(r.length, from:Distance(to), 0.01, "open floor: the straight length")
  r = routeBoth(g, from, to, BOX, "open floor, box")
  check.eq(#r.points, 2, "open floor, box: straight")
end

-- A pillar between the ends: the straight line is blocked, so the route
-- bends round it, and no segment passes through it.
do
  local lo, hi = V(-64, -64, 0), V(64, 64, 200)
  local g = scene(function() world.AddBox(lo, hi) end)
  for _, hull in ipairs({false, BOX}) do
    local r = routeBoth(g, V(-300, 0, 0.5), V(300, 0, 0.5), hull or nil, "pillar")
    check.truthy(#r.points >= 3, "pillar: a corner is kept")
    for k = 2, #r.points do
      check.eq(rc.crossesXY(r.points[k - 1], r.points[k], lo, hi), false, "pillar: segment " .. k .. " beside it")
    end
  end
end

-- A hole in the floor (no ground below at all) between the ends: the line
-- above it is clear, only the ground samples keep the route off it.
do
  local lo, hi = V(-96, -128, 0), V(96, 128, 0)
  local g = scene(nil, {
    {V(-480, -480, -32), V(-96, 480, 0)}, {V(96, -480, -32), V(480, 480, 0)},
    {V(-96, -480, -32), V(96, -128, 0)}, {V(-96, 128, -32), V(96, 480, 0)}})
  local r, plain = routeBoth(g, V(-300, 0, 0.5), V(300, 0, 0.5), nil, "hole")
  check.truthy(#r.points >= 3, "hole: a corner is kept")
  check.truthy(#r.points < #plain.points, "hole: corners are dropped elsewhere")
  -- The grid's own diagonal links may clip the hole's corners (generation
  -- tests the slope along a step, not the depth): only shortcuts count.
  local shortcuts = rc.shortcuts(r, V(-300, 0, 0.5), V(300, 0, 0.5), "hole")
  check.truthy(#shortcuts >= 1, "hole: shortcuts taken")
  for k, s in ipairs(shortcuts) do
    check.eq(rc.crossesXY(s[1], s[2], lo, hi), false, "hole: shortcut " .. k .. " off the hole")
  end
end

-- A ledge: the floor has an inner corner cut out to a lower floor 64 wu
-- down (too deep to step down, too high to climb). A straight line between
-- the two arms is clear and the ground below it is flat, but it drops off
-- the ledge: the route keeps to the upper floor.
do
  local lo, hi = V(-480, -480, 0), V(128, 128, 0)
  local g = scene(nil, {
    {V(-480, -480, -96), V(128, 128, -64)},      -- the lower floor
    {V(128, -480, -32), V(480, 480, 0)},         -- upper floor, east arm
    {V(-480, 128, -32), V(128, 480, 0)}})        -- upper floor, north arm
  local from, to = V(300, -400, 0.5), V(-400, 300, 0.5)
  local r = routeBoth(g, from, to, nil, "ledge")
  check.truthy(#r.points >= 3, "ledge: a corner is kept")
  for k, s in ipairs(rc.shortcuts(r, from, to, "ledge")) do
    check.eq(rc.crossesXY(s[1], s[2], lo, hi), false, "ledge: shortcut " .. k .. " on the upper floor")
  end
end

-- A wall across the room with a 48 wu door: a 32 wu box passes it only
-- straight through, so the route keeps a point before and after the door,
-- and a 64 wu box finds no way at all.
do
  local g = scene(function()
    world.AddBox(V(-16, -480, -32), V(16, -24, 256))
    world.AddBox(V(-16, 24, -32), V(16, 480, 256))
  end)
  local from, to = V(-300, -300, 0.5), V(300, 300, 0.5)
  local r = routeBoth(g, from, to, BOX, "door")
  check.truthy(#r.points >= 4, "door: corners on both sides of the door")
  local through = false
  for k = 2, #r.points do
    local a, b = r.points[k - 1], r.points[k]
    if (a.x < -16) ~= (b.x < -16) then
      through = true
      local t = (-16 - a.x) / (b.x - a.x)
      check.truthy(math.abs(a.y + (b.y - a.y) * t) <= 8, "door: the box crosses the wall at the door")
    end
  end
  check.truthy(through, "door: the route goes through the wall")
  local wide = rc.route(g, from, to, {hull = {V(-32, -32, 0), V(32, 32, 72)}})
  check.eq(wide.found, false, "door: a 64 wu box does not pass")
  check.eq(wide.reason, "goal not reachable", "door: reason for the wide box")
  check.eq(#wide.points, 0, "door: no points without a route")
  check.eq(#wide.nodes, 0, "door: no nodes without a route")
  -- Without a box the route may pass the door diagonally: it only has to
  -- keep the line clear.
  routeBoth(g, from, to, nil, "door, no box")
end

print("route corners ok")
host.Quit(0)
