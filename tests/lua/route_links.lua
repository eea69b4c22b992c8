-- Which path edges a route smooths across: only two-way links between two
-- of the grid's direction slots. A link made one way only (as a drop or a
-- jump would be) keeps both its ends as points, and so does a link whose
-- way back is in another slot than the opposite one.
-- args: --max-seconds 280
-- stdout: route links ok
local check = require("lib.check")
local jobs = require("lib.jobs")
local rc = require("lib.route_check")
require("quillmoor")
jobs.manualPolling()

local E, W, N, S = nav.EAST, nav.WEST, nav.NORTH, nav.SOUTH
world.Clear()
world.AddBox(Vector(-512, -512, -32), Vector(512, 512, 0))   -- open floor, top z = 0

-- A row of four nodes along x (0, 32, 64, 96) on the floor, then three
-- north: an L whose corner a route on open floor cuts. Nodes 8 and 9 lie
-- aside (far off the L) to take over slots: ConnectTo links both ways and
-- overwrites, so linking a node's slot to another node is how one side of
-- a link is taken away.
local positions = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}, {3, 3}, {-8, -8}, {-8, 8}}
local steps = {{1, E, 2}, {2, E, 3}, {3, E, 4}, {4, N, 5}, {5, N, 6}, {6, N, 7}}
local function build(change)
  local g, n = jobs.handGrid(positions, {}, false)
  for _, l in ipairs(steps) do n[l[1]]:ConnectTo(n[l[3]], l[2]) end
  if change then change(n) end
  return g, n
end

local function points(r)
  local out = {}
  for _, p in ipairs(r.points) do out[#out + 1] = string.format("%g,%g", p.x / 32, p.y / 32) end
  return table.concat(out, " ")
end

-- Two-way everywhere: straight from the first node to the last.
local g, n = build()
local r = rc.route(g, n[1], n[7])
check.eq(r.found, true, "two-way: found")
check.eq(points(r), "0,0 3,3", "two-way: one straight move")
rc.checkSegments(r, nil, nil, nil, 32, "two-way")

-- Edge 3 -> 4 one way only (node 4's WEST slot now holds node 8): both
-- its ends stay.
g, n = build(function(n) n[4]:ConnectTo(n[8], W) end)
check.eq(n[3]:IsConnected(n[4]), true, "one-way: 3 links to 4")
r = rc.route(g, n[1], n[7])
check.eq(points(r), "0,0 2,0 3,0 3,3", "one-way edge: its ends are kept")

-- Edge 5 -> 6: each lists the other, but not in opposite slots (5 holds 6
-- in NORTH, 6 holds 5 in WEST): not smoothed across either.
g, n = build(function(n)
  n[6]:ConnectTo(n[5], W)     -- 6.WEST = 5, and 5.EAST = 6
  n[5]:ConnectTo(n[9], E)     -- 5.EAST = 9 again
  n[6]:ConnectTo(n[8], S)     -- 6.SOUTH = 8 instead of 5
end)
r = rc.route(g, n[1], n[7])
check.eq(points(r), "0,0 3,1 3,2 3,3", "links in slots that are not opposite: their ends are kept")

-- Without smoothing every node is a point.
r = rc.route(g, n[1], n[7], {smooth = false})
check.eq(points(r), "0,0 1,0 2,0 3,0 3,1 3,2 3,3", "unsmoothed")
print("route links ok")
host.Quit(0)
