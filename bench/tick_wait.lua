-- How long the script thread waits behind path searches of the same grid,
-- and how searches of one grid and of several grids share the pool.
--   build/bin/quillmoor run bench/tick_wait.lua --map oa_dm1
-- (15-20 s today, most of it the calls waiting). The grid: the map at grid size 4 grown from the spawn
-- points (on oa_dm1 about 115,300 nodes), searched with no estimate
-- (nav.HEURISTIC_CUSTOM: uniform cost) between the nodes nearest to the two
-- spawn points that lie furthest apart, so every search reaches most of
-- the grid.
-- 1. Waits: 8 such searches queued on the grid while the script thread
--    calls GetNodeTotal 200 times, a millisecond apart, timing each
--    with the host clock (CurTime); prints the worst, the median and the
--    90th percentile. Twice: the 8 queued once (the later calls come after
--    the last search was delivered), then kept at 8 (each one delivered
--    replaced between calls), so that every call meets running searches.
-- 2. Sharing: 4 searches queued at once on the one grid, against 4 queued at
--    once on four copies of it (one each, the copies loaded from a file the
--    grid saved), time from the first queued to the last delivered; the
--    best and median of 5 rounds.
-- Measurements, not tests: nothing is asserted. With BENCH_QUICK set (the
-- world script bench/quick_world.lua) it runs a small grid and few calls.
require("quillmoor")
hook.Remove("Think", "NavPoll")  -- deliveries are polled here, between calls

local quick = rawget(_G, "BENCH_QUICK") == true
local SIZE = quick and 32 or 4
local CALLS = quick and 20 or 200
local QUEUED = 8
local INTERVAL = 0.001
local ROUNDS = quick and 2 or 5

local function percentile(sorted, p)
  return sorted[math.max(1, math.min(#sorted, math.ceil(#sorted * p)))]
end
local function ms(seconds) return seconds * 1000 end

local spawns = ents.FindByClass("info_player_deathmatch")
local grid = nav.Create(SIZE)
for _, e in ipairs(spawns) do grid:AddWalkableSeed(e:GetPos(), Vector(0, 0, 1)) end
local generation = grid:FullGeneration()
grid:SetHeuristic(nav.HEURISTIC_CUSTOM)

-- The nodes nearest to the two spawn points furthest apart.
local best, from, to = -1
for i = 1, #spawns do
  for j = i + 1, #spawns do
    local a, b = grid:GetClosestNode(spawns[i]:GetPos()), grid:GetClosestNode(spawns[j]:GetPos())
    if a and b and a ~= b then
      local d = a:GetPos():Distance(b:GetPos())
      if d > best then best, from, to = d, a, b end
    end
  end
end
if not from then error("tick_wait: no two spawn points with nodes of their own on this map") end
print(string.format("tick_wait: %s, grid size %d, %d nodes (generated in %.2f s), ends %.0f wu apart",
  game.GetMap(), SIZE, grid:GetNodeTotal(), generation, best))

-- Each grid's ends, looked up before any search runs: a lookup waits for
-- a running search of its grid, SetStart and SetEnd do not.
local ends = {}
local function setEnds(g)
  ends[g] = {g:GetNodeByID(from:GetID()), g:GetNodeByID(to:GetID())}
end
setEnds(grid)

-- Queues one search of `g` between its ends; `done` is called with the time
-- it was delivered.
local function queue(g, done)
  g:SetStart(ends[g][1])
  g:SetEnd(ends[g][2])
  g:FindPath(function(_, found)
    if not found then error("tick_wait: a search found no path") end
    done(CurTime())
  end)
end

-- 1. Script calls while 8 searches are queued on the grid: queued once (the
-- calls go on after the last one is delivered), or kept at 8, topped up
-- between calls (not from the callbacks: a search queued by a callback can
-- end within the same poll, which then goes on delivering as long as they
-- keep ending).
local function waits(keepQueued)
  local inFlight, delivered = 0, 0
  local function onDelivered() inFlight, delivered = inFlight - 1, delivered + 1 end
  local function topUp()
    while inFlight < QUEUED do
      inFlight = inFlight + 1
      queue(grid, onDelivered)
    end
  end
  topUp()
  local times = {}
  local start = CurTime()
  for i = 1, CALLS do
    nav.Poll()
    if keepQueued then topUp() end
    -- A millisecond after the last call ended, not on a fixed beat: calls
    -- that fell behind a long wait would otherwise come in a burst.
    local due = CurTime() + INTERVAL
    while CurTime() < due do end
    local t = CurTime()
    grid:GetNodeTotal()
    times[i] = CurTime() - t
  end
  local span, deliveredDuring = CurTime() - start, delivered
  while inFlight > 0 do nav.Poll() end
  local sorted, total = {}, 0
  for i, w in ipairs(times) do sorted[i], total = w, total + w end
  table.sort(sorted)
  print(string.format("tick_wait: %d GetNodeTotal calls, %d searches %s, over %.0f ms (%d searches delivered meanwhile): worst %.3f ms, median %.3f ms, 90th percentile %.3f ms, %.1f ms waited in all",
    CALLS, QUEUED, keepQueued and "kept queued" or "queued once", ms(span), deliveredDuring, ms(sorted[#sorted]),
    ms(percentile(sorted, 0.5)), ms(percentile(sorted, 0.9)), ms(total)))
end
waits(false)
waits(true)

-- 2. Four searches on one grid, and one on each of four grids.
local name = "tick_wait.grid"
if not grid:Save(name) then error("tick_wait: the grid could not be saved") end
local copies = {grid}
for k = 2, 4 do
  copies[k] = nav.Create(SIZE)
  copies[k]:SetHeuristic(nav.HEURISTIC_CUSTOM)
  if not copies[k]:Load(name) then error("tick_wait: the saved grid could not be loaded") end
  setEnds(copies[k])
end
file.Delete(name)

local function round(grids)
  local left, last = 4, 0
  local t = CurTime()
  for k = 1, 4 do
    queue(grids[k], function(at)
      left, last = left - 1, math.max(last, at)
    end)
  end
  while left > 0 do nav.Poll() end
  return last - t
end
local oneGrid, fourGrids = {}, {}
for r = 1, ROUNDS do
  oneGrid[r] = round({grid, grid, grid, grid})
  fourGrids[r] = round(copies)
end
table.sort(oneGrid)
table.sort(fourGrids)
print(string.format("tick_wait: 4 searches on one grid %.1f ms (median %.1f), on four grids %.1f ms (median %.1f): %.2fx, best of %d rounds",
  ms(oneGrid[1]), ms(percentile(oneGrid, 0.5)), ms(fourGrids[1]), ms(percentile(fourGrids, 0.5)),
  oneGrid[1] / fourGrids[1], ROUNDS))
host.Quit(0)
