-- Many path searches and routes queued at once, on one grid and on two:
-- each callback runs once, with its own Nav and the result the same request
-- gives when it is the only one queued; one poll delivers what has ended in
-- the order it was asked for.
-- args: --max-seconds 280
-- stdout: requests ok
local check = require("lib.check")
local jobs = require("lib.jobs")
local rc = require("lib.route_check")
require("quillmoor")
jobs.manualPolling()

local function V(x, y, z) return Vector(x, y, z) end

-- A walled floor with pillars, and a second floor of another grid size
-- with a wall that has one door.
world.Clear()
world.AddBox(V(-640, -640, -32), V(640, 640, 0))
for x = -480, 480, 240 do
  for y = -480, 480, 240 do world.AddBox(V(x - 24, y - 24, 0), V(x + 24, y + 24, 128)) end
end
world.AddBox(V(-640, 1000, -32), V(640, 1640, 0))
world.AddBox(V(-16, 1000, 0), V(16, 1500, 128))

local a = nav.Create(32)
a:SetDiagonal(true)
a:AddWalkableSeed(V(0, -120, 0), V(0, 0, 1))
a:FullGeneration()
local b = nav.Create(24)
b:SetDiagonal(false)
b:AddWalkableSeed(V(-300, 1300, 0), V(0, 0, 1))
b:FullGeneration()
local grids = {a, b}
local nodesOf = {a:GetNodes(), b:GetNodes()}
check.truthy(#nodesOf[1] > 500 and #nodesOf[2] > 500, "both grids generated")

-- The requests: FindPath, FindPathHull and FindRoute (with and without a
-- box), on either grid, between pseudo-random nodes and positions.
local seed = 23
local function rand(n)
  seed = (seed * 1103515245 + 12345) % 2147483648
  return math.floor(seed / 65536) % n + 1  -- the low bits repeat every few draws
end
local BOX = {V(-16, -16, 0), V(16, 16, 72)}
local asks = {}
for i = 1, 400 do
  local k = rand(2)
  local nodes = nodesOf[k]
  local s, e = nodes[rand(#nodes)], nodes[rand(#nodes)]
  if i % 13 == 0 then e = s end
  local kind = ({"path", "hull", "route", "boxroute"})[rand(4)]
  asks[i] = {grid = grids[k], kind = kind, s = s, e = e,
             from = s:GetPos() + V(rand(9) - 5, rand(9) - 5, 4), to = e:GetPos()}
end

local function describeNodes(list)
  local out = {}
  for j, n in ipairs(list) do out[j] = tostring(n:GetID()) end
  return table.concat(out, " ")
end

local function describe(ask, ...)
  if ask.kind == "path" or ask.kind == "hull" then
    local found, path = ...
    return tostring(found) .. ": " .. describeNodes(path)
  end
  local r = ...
  local points = {}
  for j, p in ipairs(r.points) do points[j] = string.format("%.3f %.3f %.3f", p.x, p.y, p.z) end
  return string.format("%s %s %s %.3f [%s] [%s]", tostring(r.found), tostring(r.partial), tostring(r.reason),
                       r.length, describeNodes(r.nodes), table.concat(points, "; "))
end

local function queue(i, callback)
  local ask = asks[i]
  local g = ask.grid
  if ask.kind == "path" or ask.kind == "hull" then
    g:SetStart(ask.s)
    g:SetEnd(ask.e)
    if ask.kind == "path" then g:FindPath(callback) else g:FindPathHull(BOX[1], BOX[2], callback) end
  elseif ask.kind == "route" then
    g:FindRoute(ask.from, ask.to, {partial = true}, callback)
  else
    g:FindRoute(ask.from, ask.to, {hull = BOX}, callback)
  end
end

-- Each alone: queued, then polled until delivered, before the next.
local alone = {}
for i = 1, #asks do
  local got
  queue(i, function(n, ...)
    assert(jobs.same(n, asks[i].grid), "callback receives its own Nav")
    got = describe(asks[i], ...)
  end)
  jobs.pollUntil(function() return got end, "request " .. i)
  alone[i] = got
end

-- All at once, twice over (the second round queued while the first runs).
local function allAtOnce(round)
  local got, calls, order, navs = {}, {}, {}, {}
  local inPoll = 0
  for i = 1, #asks do
    queue(i, function(n, ...)
      navs[i] = n  -- compared once nothing runs: the comparison sets the heuristic, which running searches read
      calls[i] = (calls[i] or 0) + 1
      got[i] = describe(asks[i], ...)
      order[#order + 1] = {poll = inPoll, i = i}
    end)
  end
  local delivered = 0
  jobs.pollUntil(function()
    delivered = 0
    for _ in pairs(calls) do delivered = delivered + 1 end
    inPoll = inPoll + 1
    return delivered == #asks
  end, "round " .. round)
  for i = 1, #asks do
    check.truthy(jobs.same(navs[i], asks[i].grid), "round " .. round .. ": request " .. i .. " gets its own Nav")
    check.eq(calls[i], 1, "round " .. round .. ": request " .. i .. " delivered once")
    check.eq(got[i], alone[i], "round " .. round .. ": request " .. i .. " (" .. asks[i].kind .. ")")
  end
  for j = 2, #order do
    if order[j].poll == order[j - 1].poll then
      check.truthy(order[j].i > order[j - 1].i, "one poll delivers in the order asked")
    end
  end
end
allAtOnce(1)
allAtOnce(2)

-- The results are not all alike: the check above compares real answers.
local kinds, distinct = {}, {}
for i = 1, #asks do
  kinds[asks[i].kind] = true
  distinct[alone[i]] = true
end
check.eq(check.count(kinds), 4, "every kind of request asked")
check.truthy(check.count(distinct) > 300, "answers differ from request to request")
print("requests ok")
host.Quit(0)
