-- Paths on a grid generated on a real map, between the two spawn points that
-- lie furthest apart: consecutive nodes are linked, the end node's scoreG is
-- the length of the path, and every edge of a hull path lets the box sweep
-- through the map (checked with util.TraceHull, which traces as the module does).
-- args: --max-seconds 280
-- stdout: real map paths ok
local check = require("lib.check")
local grid = require("lib.grid")
local jobs = require("lib.jobs")
require("quillmoor")
jobs.manualPolling()

check.truthy(world.Load("/usr/share/games/openarena/baseoa/pak1-maps.pk3:maps/oa_dm1.bsp"))
local g = nav.Create(32)
g:SetDiagonal(true)
local spawns = ents.FindByClass("info_player_deathmatch")
for _, e in ipairs(spawns) do g:AddWalkableSeed(e:GetPos(), grid.up) end
g:FullGeneration()

-- The furthest pair of spawn points with nodes of their own.
local best, from, to = -1
for i = 1, #spawns do
  for j = i + 1, #spawns do
    local a, b = g:GetClosestNode(spawns[i]:GetPos()), g:GetClosestNode(spawns[j]:GetPos())
    local d = a:GetPos():Distance(b:GetPos())
    if d > best then best, from, to = d, a, b end
  end
end
check.truthy(best > 1000, "spawn points far apart")

local function length(path)
  local total = 0
  for k = 2, #path do
    check.truthy(path[k - 1]:IsConnected(path[k]), "consecutive nodes linked at " .. k)
    total = total + path[k - 1]:GetPos():Distance(path[k]:GetPos())
  end
  return total
end

g:SetHeuristic(nav.HEURISTIC_EUCLIDEAN)
local found, path = jobs.search(g, from, to)
check.eq(found, true, "a path between the spawn points")
check.eq(path[1], from, "starts at the start")
check.eq(path[#path], to, "ends at the end")
local plain = length(path)
check.near(to:GetScoreG(), plain, 0.05, "scoreG of the end is the path length")

-- A thin box above the step height: nodes stand as close to walls as the
-- ground probes found floor, and a walker steps up stairs that a box swept
-- along the edge from the floor would hit. Every edge must be clear for it.
local mins, maxs = Vector(-4, -4, 36), Vector(4, 4, 60)
local hullFound, hullPath = jobs.search(g, from, to, {mins, maxs})
check.eq(hullFound, true, "a hull path between the spawn points")
for k = 2, #hullPath do
  local t = util.TraceHull{start = hullPath[k - 1]:GetPos(), endpos = hullPath[k]:GetPos(), mins = mins, maxs = maxs}
  check.truthy(t.Fraction == 1 and not t.StartSolid and not t.AllSolid, "hull edge " .. k .. " clear")
end
check.truthy(length(hullPath) >= plain - 0.05, "the hull path is no shorter")

-- Uniform cost finds a path of the same length as Euclidean A*: both give
-- shortest paths (the Euclidean estimate never overestimates).
g:SetHeuristic(nav.HEURISTIC_CUSTOM)
local _, uniformPath = jobs.search(g, from, to)
check.near(length(uniformPath), plain, 0.05, "shortest path length")
print("real map paths ok", #path, #hullPath, math.floor(plain))
host.Quit(0)
