-- One-way links beside the slots: adding, replacing, removing and listing
-- them, the errors for bad links, a path through one, one that must not
-- climb back against it, links gone with a removed node, the hull search
-- following them untraced, and the slot readers leaving them out.
-- args: --max-seconds 280
-- stdout: path links ok
local check = require("lib.check")
local jobs = require("lib.jobs")
require("quillmoor")
jobs.manualPolling()

local E = nav.EAST

-- A line of four nodes 1-2-3-4 joined both ways, and a far node 5 that no
-- slot reaches.
local g, n = jobs.handGrid({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {10, 10}},
                           {{1, E, 2}, {2, E, 3}, {3, E, 4}})
check.eq(check.count(n[1]:GetLinks()), 0, "no links at first")
local found, path = jobs.search(g, n[1], n[5])
check.eq(found, false, "no slot reaches node 5")

-- A link with the default cost: the straight-line distance.
n[2]:AddLink(n[5])
local links = n[2]:GetLinks()
check.eq(check.count(links), 1, "one link")
check.eq(links[1].node, n[5], "link target")
check.near(links[1].cost, math.sqrt((320 - 32) ^ 2 + 320 ^ 2), 1e-3, "default cost is the distance")
found, path = jobs.search(g, n[1], n[5])
check.eq(found, true, "path through the link")
check.eq(jobs.ids(path), "1 2 5", "path through the link")
-- The search adds the link's cost: the end's scoreG.
check.near(n[5]:GetScoreG(), 32 + links[1].cost, 1e-3, "cost of the path through the link")

-- One way only: no path back from 5.
found = jobs.search(g, n[5], n[1])
check.eq(found, false, "a link is not followed backwards")

-- A link's cost decides between routes: 1 -> 4 along the slots costs 96; a
-- link 1 -> 4 at cost 10 wins, at cost 500 it does not.
n[1]:AddLink(n[4], 10)
found, path = jobs.search(g, n[1], n[4])
check.eq(jobs.ids(path), "1 4", "cheap link taken")
n[1]:AddLink(n[4], 500)  -- the same target: the cost is replaced
check.eq(check.count(n[1]:GetLinks()), 1, "adding again replaces")
check.eq(n[1]:GetLinks()[1].cost, 500, "replaced cost")
found, path = jobs.search(g, n[1], n[4])
check.eq(jobs.ids(path), "1 2 3 4", "dear link left")
-- A zero cost is allowed (a teleporter takes no walking).
n[1]:AddLink(n[4], 0)
found, path = jobs.search(g, n[1], n[4])
check.eq(jobs.ids(path), "1 4", "zero-cost link")
check.eq(n[4]:GetScoreG(), 0, "zero-cost link adds nothing")

-- RemoveLink says whether there was one.
check.eq(n[1]:RemoveLink(n[4]), true, "removed")
check.eq(n[1]:RemoveLink(n[4]), false, "nothing left to remove")
check.eq(check.count(n[1]:GetLinks()), 0, "list empty again")

-- Slot readers leave links out.
check.eq(check.count(n[2]:GetConnections()), 2, "GetConnections keeps to the slots")
check.eq(n[2]:IsConnected(n[5]), false, "IsConnected keeps to the slots")

-- The territory flood keeps to the slots too: node 5, reached from node 2
-- by a link alone, is claimed by no empire however far the claim reaches.
g:Flood({ {n[1], 3, -100000} })
check.eq(n[4]:GetScoreF(), 3, "the flood claims along the slots")
check.eq(n[5]:GetScoreF(), 0, "the flood does not follow a link")

-- A disabled target is not entered through a link either.
n[5]:SetDisabled(true)
found = jobs.search(g, n[1], n[5])
check.eq(found, false, "disabled target")
n[5]:SetDisabled(false)

-- The hull search follows links without tracing them: a box far larger than
-- the arena fails every traced step, yet goes through a link.
found, path = jobs.search(g, n[1], n[5], {Vector(-4000, -4000, 0), Vector(4000, 4000, 8000)})
check.eq(found, false, "the first slot step is traced and fails for a huge box")
local h, hn = jobs.handGrid({{0, 0}, {10, 10}}, {})
hn[1]:AddLink(hn[2])
found, path = jobs.search(h, hn[1], hn[2], {Vector(-4000, -4000, 0), Vector(4000, 4000, 8000)})
check.eq(found, true, "a link is not traced")

-- Bad links: a clear error, nothing changed.
local other = nav.Create(32)
local foreign = other:CreateNode(Vector(0, 0, 0), Vector(0, 0, 1))
check.raises(function() n[1]:AddLink(foreign) end, "AddLink: the target belongs to another Nav", "other Nav")
check.raises(function() n[1]:AddLink(n[1]) end, "AddLink: a node cannot link to itself", "itself")
for _, bad in ipairs({0 / 0, -1, math.huge, -math.huge, 1e39}) do
  check.raises(function() n[1]:AddLink(n[3], bad) end, "AddLink: the cost must be a finite number, 0 or more",
               "cost " .. tostring(bad))
end
check.raises(function() n[1]:AddLink(n[3], "5") end, "number expected", "cost of the wrong type")
check.raises(function() n[1]:AddLink(Vector(0, 0, 0)) end, "expected", "target of the wrong type")
check.eq(check.count(n[1]:GetLinks()), 0, "bad links change nothing")

-- Removing a node drops its own links and the links to it.
n[3]:AddLink(n[5], 7)
n[5]:AddLink(n[1], 7)
local removed = n[5]
g:RemoveNode(removed)
check.eq(check.count(n[3]:GetLinks()), 0, "link to a removed node is gone")
check.eq(check.count(n[2]:GetLinks()), 0, "every link to it is gone")
check.eq(check.count(removed:GetLinks()), 0, "a removed node's links are gone")
check.raises(function() removed:AddLink(n[1]) end, "AddLink: the node is not in a Nav", "from a removed node")
check.raises(function() n[1]:AddLink(removed) end, "AddLink: the target is not in a Nav", "to a removed node")
-- A link from a removed node is no part of the grid: node 4 reached only
-- along the slots.
found, path = jobs.search(g, n[1], n[4])
check.eq(jobs.ids(path), "1 2 3 4", "after the removal")

print("path links ok")
host.Quit(0)
