-- Path search rules on grids made by hand: what a search finds, the order in
-- which it breaks ties, the directions it follows, the heuristics, the scores
-- it leaves on the nodes, and the start and end nodes it is given.
-- args: --max-seconds 280
-- stdout: path rules ok
local check = require("lib.check")
local jobs = require("lib.jobs")
require("quillmoor")
jobs.manualPolling()

local N, S, E, W, NE = nav.NORTH, nav.SOUTH, nav.EAST, nav.WEST, nav.NORTHEAST

-- A square: 1 at the origin, 2 north of it, 3 east of it, 4 north-east,
-- joined around the square and by a diagonal from 1 to 4.
local square = {{0, 0}, {0, 1}, {1, 0}, {1, 1}}
local squareLinks = {{1, N, 2}, {1, E, 3}, {2, E, 4}, {3, N, 4}, {1, NE, 4}}

-- Start equal to end, and start or end never set: no path, the callback runs.
local g, n = jobs.handGrid(square, squareLinks)
local found, path = jobs.search(g)
check.eq(found, false, "unset start and end")
check.eq(check.count(path), 0, "unset: empty table")
g:SetStart(n[1])
found, path = jobs.search(g)
check.eq(found, false, "unset end")
found, path = jobs.search(g, n[2], n[2])
check.eq(found, false, "start equal to end")
check.eq(check.count(path), 0, "start equal to end: empty table")
check.eq(g:GetStart(), n[2], "GetStart")
check.eq(g:GetEnd(), n[2], "GetEnd")
check.eq(nav.Create(32):GetStart(), false, "no start node is false")

-- Two nodes joined directly: start at key 1, end at key 2.
found, path = jobs.search(g, n[1], n[2])
check.eq(found, true, "direct link found")
check.eq(jobs.ids(path), "1 2", "direct link path")

-- Ties: from 1, north (2) is entered before east (3) with the same score, so
-- it is expanded first and its route to 4 stands; the equal route through 3
-- does not replace it. Four directions: the diagonal 1-4 is not followed.
for _, h in ipairs({nav.HEURISTIC_MANHATTAN, nav.HEURISTIC_EUCLIDEAN, nav.HEURISTIC_CUSTOM}) do
  g:SetHeuristic(h)
  found, path = jobs.search(g, n[1], n[4])
  check.eq(jobs.ids(path), "1 2 4", "tie goes to the node entered first, heuristic " .. h)
end
-- The order in which the links were made does not matter: directions are
-- tried in the order N, S, E, W.
local g2, n2 = jobs.handGrid(square, {{1, E, 3}, {3, N, 4}, {1, N, 2}, {2, E, 4}})
found, path = jobs.search(g2, n2[1], n2[4])
check.eq(jobs.ids(path), "1 2 4", "direction order, not link order")

-- Eight directions: the diagonal is one step.
g:SetDiagonal(true)
found, path = jobs.search(g, n[1], n[4])
check.eq(jobs.ids(path), "1 4", "diagonal followed with eight directions")
g:SetDiagonal(false)

-- Scores left on the nodes: uniform cost on a line of four, end at 3, so
-- node 4 is never reached and shows 0.
local line, ln = jobs.handGrid({{0, 0}, {1, 0}, {2, 0}, {3, 0}}, {{1, E, 2}, {2, E, 3}, {3, E, 4}})
line:SetHeuristic(nav.HEURISTIC_CUSTOM)
found, path = jobs.search(line, ln[1], ln[3])
check.eq(jobs.ids(path), "1 2 3", "line path")
for i, g_ in ipairs({0, 32, 64, 0}) do
  check.eq(ln[i]:GetScoreG(), g_, "scoreG of node " .. i)
  check.eq(ln[i]:GetScoreF(), g_, "uniform cost: scoreF equals scoreG, node " .. i)
end
-- Manhattan: scoreF = g + |dx| + |dy| + |dz| to the end.
line:SetHeuristic(nav.HEURISTIC_MANHATTAN)
found, path = jobs.search(line, ln[1], ln[3])
check.eq(ln[1]:GetScoreF(), 64, "Manhattan estimate at the start")
check.eq(ln[2]:GetScoreF(), 64, "Manhattan: g 32 + 32")
-- A flood or a search resets the scores: a search that reaches only node 2.
found, path = jobs.search(line, ln[1], ln[2])
check.eq(ln[3]:GetScoreG(), 0, "not reached by the latest search")

-- Custom and unknown heuristics behave as a uniform-cost search: the same
-- paths and the same scores.
local grid = {}
local links = {}
for y = 0, 5 do for x = 0, 5 do grid[#grid + 1] = {x, y, (x * y) % 3} end end
local function at(x, y) return y * 6 + x + 1 end
for y = 0, 5 do for x = 0, 5 do
  if x < 5 and (x + y) % 4 ~= 1 then links[#links + 1] = {at(x, y), E, at(x + 1, y)} end
  if y < 5 and (x * y) % 5 ~= 2 then links[#links + 1] = {at(x, y), N, at(x, y + 1)} end
  if x < 5 and y < 5 then links[#links + 1] = {at(x, y), NE, at(x + 1, y + 1)} end
end end
local function scores(gr, nodes, h)
  gr:SetHeuristic(h)
  local f, p = jobs.search(gr, nodes[1], nodes[36])
  local out = {jobs.ids(p)}
  for _, node in ipairs(nodes) do out[#out + 1] = node:GetScoreF() .. "/" .. node:GetScoreG() end
  return table.concat(out, " ")
end
local big, bn = jobs.handGrid(grid, links, true)
local uniform = scores(big, bn, nav.HEURISTIC_CUSTOM)
check.truthy(uniform:find("^1 "), "a path across the grid")
for _, h in ipairs({3, -1, 1000, 2.7}) do
  check.eq(scores(big, bn, h), uniform, "heuristic " .. h .. " is uniform cost")
end
check.eq(big:GetHeuristic(), 2, "2.7 truncated to 2")
big:SetHeuristic(-3.9)
check.eq(big:GetHeuristic(), -3, "truncated toward zero")

-- Disabled nodes: a disabled start is still searched from, a disabled end
-- never reached, a disabled node on the way is gone round.
local g3, n3 = jobs.handGrid(square, squareLinks)
n3[1]:SetDisabled(true)
found, path = jobs.search(g3, n3[1], n3[4])
check.eq(jobs.ids(path), "1 2 4", "disabled start")
n3[2]:SetDisabled(true)
found, path = jobs.search(g3, n3[1], n3[4])
check.eq(jobs.ids(path), "1 3 4", "disabled node gone round")
n3[4]:SetDisabled(true)
found, path = jobs.search(g3, n3[1], n3[4])
check.eq(found, false, "disabled end never reached")

-- Start and end fixed when the search is queued: SetStart afterwards does
-- not change it.
local g4, n4 = jobs.handGrid(square, squareLinks)
g4:SetStart(n4[1])
g4:SetEnd(n4[4])
local got
g4:FindPath(function(_, f, p) got = p end)
g4:SetStart(n4[3])
jobs.pollUntil(function() return got end)
check.eq(jobs.ids(got), "1 2 4", "the start of the queued search")

-- Nodes of another Nav and removed nodes are not searched: no path, and the
-- other Nav's scores are left alone.
local other, on = jobs.handGrid(square, squareLinks)
jobs.search(other, on[1], on[4])
local before = on[4]:GetScoreG()
found = jobs.search(g4, n4[1], on[4])
check.eq(found, false, "end node of another Nav")
found = jobs.search(g4, on[1], n4[4])
check.eq(found, false, "start node of another Nav")
check.eq(on[4]:GetScoreG(), before, "other Nav untouched")
n4[1]:ConnectTo(on[2], nav.WEST)
found, path = jobs.search(g4, n4[1], n4[4])
check.eq(jobs.ids(path), "1 2 4", "a link into another Nav is not followed")
g4:RemoveNode(n4[2])
found = jobs.search(g4, n4[2], n4[1])
check.eq(found, false, "removed start node")

-- Wrong argument types raise before anything is queued.
check.raises(function() g:FindPath(1) end, "function expected")
check.raises(function() g:FindPathHull(Vector(), Vector(), 5) end, "function expected")
check.raises(function() g:FindPathHull(Vector(), 2, function() end) end, "bad argument #3")
check.raises(function() g:SetStart(Vector()) end, "bad argument #2")
check.raises(function() g:SetHeuristic("1") end, "number expected")
check.raises(function() nav.Create(32).FindPath(5, function() end) end, "bad argument #1")

print("path rules ok")
host.Quit(0)
