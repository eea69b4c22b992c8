-- Many searches of one grid queued at once: each delivers the path it
-- delivers alone, script reads made while they run see the grid as it
-- stands, and the scores left on the nodes are those of the search asked
-- for last, whatever order they end in.
-- args: --max-seconds 280
-- stdout: many at once ok
local check = require("lib.check")
local grid = require("lib.grid")
local jobs = require("lib.jobs")
require("quillmoor")
jobs.manualPolling()

check.truthy(world.Load("/usr/share/games/openarena/baseoa/pak1-maps.pk3:maps/oa_dm1.bsp"))
local g = nav.Create(32)
g:SetDiagonal(true)
for _, e in ipairs(ents.FindByClass("info_player_deathmatch")) do g:AddWalkableSeed(e:GetPos(), grid.up) end
g:FullGeneration()
local total = g:GetNodeTotal()
check.truthy(total > 1000, "a grid of the map")

-- Pairs of nodes spread over the grid, by id.
local pairs_ = {}
for k = 1, 24 do
  local a = (k * 7919) % total + 1
  local b = (k * 104729 + math.floor(total / 2)) % total + 1
  pairs_[k] = {g:GetNodeByID(a), g:GetNodeByID(b)}
end

-- Each alone, with the scores of its end and of a node halfway.
local alone = {}
for k, p in ipairs(pairs_) do
  local found, path = jobs.search(g, p[1], p[2])
  alone[k] = {found = found, ids = jobs.ids(path), endG = p[2]:GetScoreG()}
end

-- All at once, in two rounds: uniform cost (every search reaches most of the
-- grid, so they overlap for long) and the Nav's estimate.
for _, heuristic in ipairs({nav.HEURISTIC_CUSTOM, nav.HEURISTIC_EUCLIDEAN}) do
  g:SetHeuristic(heuristic)
  local expected = {}
  for k, p in ipairs(pairs_) do
    local found, path = jobs.search(g, p[1], p[2])
    expected[k] = {found = found, ids = jobs.ids(path)}
  end
  local lastScores = {}
  for id = 1, total, 97 do lastScores[id] = g:GetNodeByID(id):GetScoreF() end

  local got, delivered = {}, 0
  for k, p in ipairs(pairs_) do
    g:SetStart(p[1])
    g:SetEnd(p[2])
    g:FindPath(function(_, found, path)
      got[k] = {found = found, ids = jobs.ids(path)}
      delivered = delivered + 1
    end)
  end
  -- Reads beside the running searches.
  local reads = 0
  while delivered < #pairs_ do
    check.eq(g:GetNodeTotal(), total, "node count while searches run")
    local n = g:GetNodeByID(reads % total + 1)
    check.eq(g:GetNode(n:GetPos()), n, "lookup while searches run")
    reads = reads + 1
    if reads % 50 == 0 then nav.Poll() end
  end
  for k = 1, #pairs_ do
    check.eq(got[k].found, expected[k].found, "found, pair " .. k)
    check.eq(got[k].ids, expected[k].ids, "path, pair " .. k)
  end
  -- The last-asked search ran last above too (alone), so the scores now
  -- match those it left then.
  for id, f in pairs(lastScores) do
    check.eq(g:GetNodeByID(id):GetScoreF(), f, "score of node " .. id .. " after the round")
  end
end

-- With the Nav's heuristic as at first, the lone results again.
g:SetHeuristic(nav.HEURISTIC_MANHATTAN)
for k, p in ipairs(pairs_) do
  local found, path = jobs.search(g, p[1], p[2])
  check.eq(found, alone[k].found)
  check.eq(jobs.ids(path), alone[k].ids)
  check.eq(p[2]:GetScoreG(), alone[k].endG)
end
print("many at once ok")
host.Quit(0)
