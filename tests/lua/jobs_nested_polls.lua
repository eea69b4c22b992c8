-- Callbacks that poll, nested far past the depth a script host allows for
-- nested native calls: no callback is lost to "C stack overflow". A poll
-- nested 100 deep delivers nothing; what it leaves is delivered by the polls
-- further out, in the order the jobs were queued, each job once. And a poll
-- that restarts after a nested poll: a callback that polls, then queues a job
-- and waits for it, has the new job delivered in the same outer poll.
-- stdout: nested polls ok
local check = require("lib.check")
local jobs = require("lib.jobs")
require("quillmoor")
jobs.manualPolling()

local function line()
  local g, n = jobs.handGrid({{0, 0}, {1, 0}, {2, 0}}, {{1, nav.EAST, 2}, {2, nav.EAST, 3}})
  g:SetStart(n[1])
  g:SetEnd(n[3])
  return g, n[3]
end
-- A search's end node has its score once the search ran; the job is marked
-- as ended just after, hence the moment more.
local function waitSearched(ends)
  for _, finish in ipairs(ends) do
    while finish:GetScoreG() == 0 do end
  end
  jobs.spin(0.3)
end

-- Far past the host's 200 nested calls.
local count = 300
local order, depth, deepest = {}, 0, 0
local ends = {}
for i = 1, count do
  local g, finish = line()
  g:FindPath(function(_, found)
    check.eq(found, true, "search " .. i .. " found its path")
    order[#order + 1] = i
    depth = depth + 1
    if depth > deepest then deepest = depth end
    nav.Poll()
    depth = depth - 1
  end)
  ends[#ends + 1] = finish
end
waitSearched(ends)
nav.Poll()
check.eq(#order, count, "every callback ran")
local expected = {}
for i = 1, count do expected[i] = i end
check.eq(table.concat(order, " "), table.concat(expected, " "), "in queue order, each once")
check.eq(deepest, 100, "callbacks nest 100 deep at most")
check.eq(depth, 0, "every callback returned")
nav.Poll()
check.eq(#order, count, "nothing delivered twice")

-- The same at the bound, with a job queued by the innermost callback: the
-- poll there leaves it, a poll further out delivers it.
order, depth, deepest = {}, 0, 0
ends = {}
local lateRan = false
for i = 1, 100 do
  local g, finish = line()
  g:FindPath(function()
    order[#order + 1] = i
    depth = depth + 1
    if depth > deepest then deepest = depth end
    if depth == 100 then
      local late, lateEnd = line()
      late:FindPath(function() lateRan = true end)
      waitSearched({lateEnd})
    end
    nav.Poll()
    check.eq(lateRan, depth < 100, "at depth " .. depth .. " the late job is delivered once the poll may")
    depth = depth - 1
  end)
  ends[#ends + 1] = finish
end
waitSearched(ends)
nav.Poll()
check.eq(#order, 100, "every callback ran")
check.eq(deepest, 100, "100 deep")
check.truthy(lateRan, "the job queued at the bound is delivered in the same outer poll")

-- The restart: records the outer pass went past (still running then) are
-- delivered by a nested poll, so the outer position is past the end of the
-- shorter list. A long generation is such a record: it is queued first, a
-- quick search after it; the search's callback polls until the generation
-- is delivered, then queues a search and waits until it has ended.
local function restartRound(half)
  world.Clear()
  world.AddBox(Vector(-half, -half, -16), Vector(half, half, 0))
  local big = nav.Create(8)
  big:AddWalkableSeed(Vector(0, 0, 0), Vector(0, 0, 1))
  local log = {}
  local generationBeforeSearch
  big:Generate(function() log[#log + 1] = "generation" end)
  local g, finish = line()
  g:FindPath(function()
    generationBeforeSearch = log[1] == "generation"
    log[#log + 1] = "search"
    jobs.pollUntil(function() return log[#log] == "generation" or generationBeforeSearch end, "generation")
    local fresh, freshEnd = line()
    fresh:FindPath(function() log[#log + 1] = "queued after the nested poll" end)
    waitSearched({freshEnd})
  end)
  waitSearched({finish})
  nav.Poll()
  check.eq(log[#log], "queued after the nested poll", "the job queued by the callback, delivered in the same poll")
  check.eq(#log, 3, "three deliveries")
  return not generationBeforeSearch
end
-- The generation must still be running when the outer poll passes it: a
-- bigger floor when a machine was quick enough to end it before.
local seen = false
for _, half in ipairs({1500, 2500, 4000}) do
  if restartRound(half) then
    seen = true
    break
  end
end
check.truthy(seen, "the generation was still running when the outer poll passed it")

print("nested polls ok")
host.Quit(0)
