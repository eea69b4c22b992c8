-- nav.Poll hands ended jobs to their callbacks: in list order within one
-- pass, jobs still running left in place, jobs queued by a callback visited
-- in the same pass, every job delivered once whatever its callback does
-- (raise, poll again). Generate gives the grid FullGeneration gives.
-- args: --max-seconds 280
-- stdout: poll ok
-- stderr: callback error on purpose
-- errors: 1
local check = require("lib.check")
local grid = require("lib.grid")
local jobs = require("lib.jobs")
require("quillmoor")
jobs.manualPolling()

check.eq(select("#", nav.Poll()), 0, "an empty list: no values")

local g, n = jobs.handGrid({{0, 0}, {1, 0}, {2, 0}}, {{1, nav.EAST, 2}, {2, nav.EAST, 3}})
local log = {}
-- Each search runs on a line of three nodes of its own, so that its end
-- node's score shows when it has run: a test waits for that (and a moment
-- more, since the job is marked as ended just after), never for a guess.
local pending = {}
local function queue(name, from, to, callback)
  local line, ln = jobs.handGrid({{0, 0}, {1, 0}, {2, 0}}, {{1, nav.EAST, 2}, {2, nav.EAST, 3}})
  line:SetStart(ln[from])
  line:SetEnd(ln[to])
  line:FindPath(callback or function(nv, found, path)
    log[#log + 1] = name .. ":" .. tostring(found) .. ":" .. jobs.ids(path)
  end)
  pending[#pending + 1] = ln[to]
end
local function waitEnded()
  for _, finish in ipairs(pending) do
    while finish:GetScoreG() == 0 do end
  end
  pending = {}
  jobs.spin(0.3)
end

-- Three ended jobs: one pass, in list order.
queue("a", 1, 3)
queue("b", 3, 1)
queue("c", 2, 1)
waitEnded()
nav.Poll()
check.eq(table.concat(log, " "), "a:true:1 2 3 b:true:3 2 1 c:true:2 1", "delivery order")
nav.Poll()
check.eq(#log, 3, "delivered once")

-- A long generation stays in the list while later jobs are delivered round
-- it. Each delivery notes the poll that made it: the generation's record
-- comes first in the list, so within one poll it is delivered before the
-- search; a job still running when a poll passes it waits for a later one.
world.Clear()
world.AddBox(Vector(-1500, -1500, -16), Vector(1500, 1500, 0))
local big = nav.Create(8)
big:SetDiagonal(true)
big:AddWalkableSeed(Vector(0, 0, 0), grid.up)
local polls, order = 0, {}
local generated = 0
big:Generate(function(nv)
  check.truthy(jobs.same(nv, big), "generation callback receives the Nav")
  generated = generated + 1
  order[#order + 1] = "generation@" .. polls
end)
-- A second Generate while the run is under way is ignored: its callback never
-- runs (an error raised there would only be printed, so it leaves a mark that
-- is checked once every job has been delivered).
local secondRan = false
big:Generate(function() secondRan = true end)
log = {}
queue("d", 1, 2, function(nv, found, path)
  log[#log + 1] = "d:" .. tostring(found) .. ":" .. jobs.ids(path)
  order[#order + 1] = "search@" .. polls
end)
local function pollCounted()
  polls = polls + 1
  nav.Poll()
end
local deadline = os.time() + 240
while (generated == 0 or #log == 0) and os.time() < deadline do
  pollCounted()
  jobs.spin(0.001)
end
pollCounted()
check.eq(table.concat(log, " "), "d:true:1 2", "path job delivered")
check.eq(generated, 1, "generation callback once")
local searchPoll = tonumber(order[1]:match("search@(%d+)") or order[2]:match("search@(%d+)"))
local generationPoll = tonumber((order[1]:match("generation@(%d+)") or order[2]:match("generation@(%d+)")))
check.eq(#order, 2, "two deliveries")
if generationPoll == searchPoll then
  check.eq(order[1], "generation@" .. generationPoll, "the earlier record first within one poll")
end
check.truthy(big:IsGenerated(), "generated")
check.eq(big:GetNodeTotal(), 375 * 375, "the whole floor")
nav.Poll()
check.eq(generated, 1, "generation callback once")
check.eq(secondRan, false, "a second Generate during a run gets no callback")

-- A callback that queues a job: the new record is visited in the same pass,
-- and delivered there because it ended before the pass came to it (the
-- callback waits until the search has left its scores, and a little more
-- for the job to be marked as ended).
log = {}
local fresh, fn = jobs.handGrid({{0, 0}, {1, 0}}, {{1, nav.EAST, 2}})
fresh:SetStart(fn[1])
fresh:SetEnd(fn[2])
g:SetStart(n[1])
g:SetEnd(n[3])
g:FindPath(function()
  log[#log + 1] = "first"
  fresh:FindPath(function() log[#log + 1] = "queued by a callback" end)
  while fn[2]:GetScoreG() == 0 do end
  jobs.spin(0.3)
end)
while n[3]:GetScoreG() == 0 do end
jobs.spin(0.3)
nav.Poll()
check.eq(table.concat(log, ", "), "first, queued by a callback", "same pass")

-- A callback that raises: the host prints the error, the pass goes on, and
-- nothing is delivered twice.
log = {}
queue("e", 1, 2)
queue("raises", 1, 3, function() error("callback error on purpose") end)
queue("f", 2, 3)
waitEnded()
nav.Poll()
check.eq(table.concat(log, " "), "e:true:1 2 f:true:2 3", "the pass goes on after an error")
nav.Poll()
check.eq(#log, 2, "nothing delivered twice")

-- A callback that polls again: the inner poll delivers the rest, the outer
-- pass delivers nothing twice.
log = {}
queue("outer", 1, 2, function()
  log[#log + 1] = "outer"
  nav.Poll()
  log[#log + 1] = "after inner"
end)
queue("g", 1, 3)
queue("h", 3, 2)
waitEnded()
nav.Poll()
check.eq(table.concat(log, " "), "outer g:true:1 2 3 h:true:3 2 after inner", "nested poll")
nav.Poll()
check.eq(#log, 4, "nested: each once")

-- The tick hook polls: with it back, a job is delivered by ticks alone.
hook.Add("Think", "NavPoll", nav.Poll)
local ticked
g:FindPath(function() ticked = true end)
check.wait(function() return ticked end, nil, "delivered by the tick hook")

-- Generate and FullGeneration give the same grid, node for node, on a real map.
local archive = "/usr/share/games/openarena/baseoa/pak1-maps.pk3"
check.truthy(world.Load(archive .. ":maps/oa_dm1.bsp"))
local function seeded()
  local s = nav.Create(32)
  s:SetDiagonal(true)
  for _, e in ipairs(ents.FindByClass("info_player_deathmatch")) do s:AddWalkableSeed(e:GetPos(), grid.up) end
  return s
end
local full = seeded()
full:FullGeneration()
local job = seeded()
local done
job:Generate(function() done = true end)
jobs.pollUntil(function() return done end, "oa_dm1 generation job")
check.eq(grid.describe(job), grid.describe(full), "Generate gives the FullGeneration grid")
check.truthy(job:GetNodeTotal() > 1000, "a real grid")

check.eq(secondRan, false, "a second Generate during a run never gets a callback")
print("poll ok")
host.Quit(0)
