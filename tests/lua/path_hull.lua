-- FindPathHull: every edge taken must let the box sweep along it untouched.
-- A box with mins equal to maxs traces as a line; edges along which the box
-- stops short, starts in solid or stays in solid are never used.
-- args: --max-seconds 280
-- stdout: hull ok
local check = require("lib.check")
local jobs = require("lib.jobs")
require("quillmoor")
jobs.manualPolling()

local E, N = nav.EAST, nav.NORTH
local function V(x, y, z) return Vector(x, y, z) end

-- A row of three nodes at z = 16 (1, 2, 3 eastward) and a detour row north
-- of it (4, 5, 6); a thin post at x = 48 stands between nodes 2 and 3 and
-- spans y = -2..2, so a line 6 units north of the row passes it.
world.Clear()
world.AddBox(V(44, -2, 0), V(52, 2, 40))
local g, n = jobs.handGrid({{0, 0, 0.5}, {1, 0, 0.5}, {2, 0, 0.5}, {0, 3, 0.5}, {1, 3, 0.5}, {2, 3, 0.5}},
  {{1, E, 2}, {2, E, 3}, {1, N, 4}, {4, E, 5}, {5, E, 6}, {6, nav.SOUTH, 3}})

-- Without a hull: straight along the lower row (the post stands between
-- nodes 2 and 3).
local found, path = jobs.search(g, n[1], n[3])
check.eq(jobs.ids(path), "1 2 3", "no hull: straight on")
-- A line (mins equal maxs) hits the post.
found, path = jobs.search(g, n[1], n[3], {V(0, 0, 0), V(0, 0, 0)})
check.eq(jobs.ids(path), "1 4 5 6 3", "line blocked by the post")
-- A line passing beside the post: the box's centre offset moves the line.
found, path = jobs.search(g, n[1], n[3], {V(0, 6, 0), V(0, 6, 0)})
check.eq(jobs.ids(path), "1 2 3", "offset line passes")
-- A box that clears the post by its offset but not by its width.
found, path = jobs.search(g, n[1], n[3], {V(-4, 1, -4), V(4, 11, 4)})
check.eq(jobs.ids(path), "1 4 5 6 3", "box stops short at the post")
found, path = jobs.search(g, n[1], n[3], {V(-4, 3, -4), V(4, 11, 4)})
check.eq(jobs.ids(path), "1 2 3", "box beside the post")

-- Starting in solid: a box round node 1 that reaches down into the floor.
world.AddBox(V(-100, -100, -20), V(200, 200, 0))
found = jobs.search(g, n[1], n[2], {V(-4, -4, -20), V(4, 4, 4)})
check.eq(found, false, "box starts in the floor")
found, path = jobs.search(g, n[1], n[2], {V(-4, -4, -8), V(4, 4, 4)})
check.eq(jobs.ids(path), "1 2", "box above the floor passes")

-- Staying in solid: both ends inside one block.
world.Clear()
world.AddBox(V(-16, -16, 0), V(80, 16, 40))
found = jobs.search(g, n[1], n[2], {V(-1, -1, -1), V(1, 1, 1)})
check.eq(found, false, "box inside solid all the way")
found, path = jobs.search(g, n[1], n[2])
check.eq(jobs.ids(path), "1 2", "without a hull the edge is used")

-- The Nav's mask chooses what blocks: a window-only block is passed by a
-- mask without that bit.
world.Clear()
world.AddBox(V(44, -8, 0), V(52, 8, 40), 2)
found, path = jobs.search(g, n[1], n[3], {V(0, 0, 0), V(0, 0, 0)})
check.eq(jobs.ids(path), "1 4 5 6 3", "window blocks with the default mask")
g:SetMask(1)
found, path = jobs.search(g, n[1], n[3], {V(0, 0, 0), V(0, 0, 0)})
check.eq(jobs.ids(path), "1 2 3", "window passed with mask 1")

print("hull ok")
host.Quit(0)
