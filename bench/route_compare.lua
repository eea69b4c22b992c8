-- Route quality, reach and job cost on a real map, through the script
-- surface: 1000 pseudo-random pairs of grid nodes, each searched with
-- FindPath (Euclidean, the shortest grid path), routed without a box and
-- routed with a 32 x 32 x 72 box standing on the ground (mins z = 0).
--   build/bin/quillmoor run bench/route_compare.lua --map ARCHIVE.pk3:maps/NAME.bsp --max-seconds 600
-- Prints the share of routes shorter than their grid path, the median and
-- 90th percentile of the saving, how many pairs each kind connects, why the
-- box routes that FindPath connects are missing, and the time per request
-- of 1000 trivial routes queued at once (queue, run, deliver: bench/job_cost.lua
-- measures that alone).
require("quillmoor")
hook.Remove("Think", "NavPoll")

local PAIRS = 1000
local BOX = {Vector(-16, -16, 0), Vector(16, 16, 72)}

local grid = require("lib.map_grid")()
local nodes = grid:GetNodes()

local seed = 20261225
local function random(n)
  seed = (seed * 1103515245 + 12345) % 2147483648
  return seed % n + 1
end

local function pathLength(path)
  local total = 0
  for k = 2, #path do total = total + path[k - 1]:GetPos():Distance(path[k]:GetPos()) end
  return total
end

local function waitAll(count)
  while count() > 0 do nav.Poll() end
end

local pairs_ = {}
for i = 1, PAIRS do pairs_[i] = {nodes[random(#nodes)], nodes[random(#nodes)]} end

local path, hullPath, plain, boxed, boxedRaw, pathNodes = {}, {}, {}, {}, {}, {}
local left = 0
local t0 = CurTime()
for i, p in ipairs(pairs_) do
  left = left + 5
  grid:SetStart(p[1])
  grid:SetEnd(p[2])
  grid:FindPath(function(_, found, nodePath)
    path[i] = found and pathLength(nodePath) or false
    pathNodes[i] = found and nodePath or nil
    left = left - 1
  end)
  -- FindPathHull with the box a route traces: its bottom at step height.
  grid:FindPathHull(Vector(-16, -16, 18), Vector(16, 16, 72), function(_, found, nodePath)
    hullPath[i] = found and pathLength(nodePath) or false
    left = left - 1
  end)
  grid:FindRoute(p[1]:GetPos(), p[2]:GetPos(), {hull = BOX, smooth = false}, function(_, route)
    boxedRaw[i] = route
    left = left - 1
  end)
  grid:FindRoute(p[1]:GetPos(), p[2]:GetPos(), nil, function(_, route) plain[i] = route; left = left - 1 end)
  grid:FindRoute(p[1]:GetPos(), p[2]:GetPos(), {hull = BOX}, function(_, route) boxed[i] = route; left = left - 1 end)
end
waitAll(function() return left end)
local elapsed = CurTime() - t0

-- Quality: routes against the grid path of the same pair (pairs of
-- distinct nodes that FindPath connects).
local function quality(routes, what, against)
  local savings, shorter, compared = {}, 0, 0
  for i = 1, PAIRS do
    local r = routes[i]
    local grid = against(i)
    if grid and grid > 0 and r.found then
      compared = compared + 1
      -- The box route's own node path may differ from the grid path: the
      -- saving is against FindPath's, the shortest one.
      local saving = 1 - r.length / grid
      savings[#savings + 1] = saving
      if r.length < grid - 0.01 then shorter = shorter + 1 end
    end
  end
  table.sort(savings)
  local function at(q) return savings[math.max(1, math.floor(q * #savings + 0.5))] or 0 end
  print(string.format("%s: %d pairs compared, %.1f %% shorter, saving median %.2f %%, 10th pct %.2f %%, 90th pct %.2f %%",
    what, compared, 100 * shorter / math.max(compared, 1), 100 * at(0.5), 100 * at(0.1), 100 * at(0.9)))
end
quality(plain, "no box, against FindPath", function(i) return path[i] end)
quality(boxed, "box 32x32x72, against its own node path", function(i) return boxedRaw[i].found and boxedRaw[i].length end)
quality(boxed, "box 32x32x72, against FindPathHull (bottom at 18)", function(i) return hullPath[i] end)
quality(boxed, "box 32x32x72, against FindPath (no box)", function(i) return path[i] end)
local hullFound = 0
for i = 1, PAIRS do if hullPath[i] then hullFound = hullFound + 1 end end
print(string.format("FindPathHull (bottom at 18) connects %d pairs", hullFound))

-- Reach: pairs FindPath connects against those each route kind connects.
local pathFound, plainFound, boxFound, noRoom, unreachable = 0, 0, 0, 0, 0
for i = 1, PAIRS do
  if path[i] then pathFound = pathFound + 1 end
  if plain[i].found then plainFound = plainFound + 1 end
  if boxed[i].found then boxFound = boxFound + 1 end
  if path[i] and not boxed[i].found then
    if boxed[i].reason == "no node near start" or boxed[i].reason == "no node near goal" then
      noRoom = noRoom + 1
    else
      unreachable = unreachable + 1
    end
  end
end

-- The misses with room at both ends, sorted: on FindPath's path, an edge the
-- lifted box cannot sweep is tried again with the box shifted sideways by
-- every 2 wu up to 16 wu. An edge that fails at every shift is a passage
-- narrower than the box; when every such edge passes at some shift, the box
-- would fit beside the line of nodes.
local LIFTED = {Vector(-16, -16, 18), Vector(16, 16, 72)}
local function sweeps(a, b)
  local tr = util.TraceHull{start = a, endpos = b, mins = LIFTED[1], maxs = LIFTED[2], mask = grid:GetMask()}
  return not tr.Hit and not tr.StartSolid
end
local narrow, offLine = 0, 0
for i = 1, PAIRS do
  if path[i] and not boxed[i].found and boxed[i].reason ~= "no node near start"
      and boxed[i].reason ~= "no node near goal" then
    local tooNarrow = false
    local nodePath = pathNodes[i]
    for k = 1, #nodePath - 1 do
      local a, b = nodePath[k]:GetPos(), nodePath[k + 1]:GetPos()
      if not sweeps(a, b) then
        local d = b - a
        local side = Vector(-d.y, d.x, 0)
        local len = math.sqrt(side.x * side.x + side.y * side.y)
        local passes = false
        if len > 0 then
          side = side * (1 / len)
          for shift = -16, 16, 2 do
            if sweeps(a + side * shift, b + side * shift) then passes = true; break end
          end
        end
        if not passes then tooNarrow = true; break end
      end
    end
    if tooNarrow then narrow = narrow + 1 else offLine = offLine + 1 end
  end
end
print(string.format("reach: FindPath %d, route %d, box route %d of %d; of the pairs FindPath connects the box route misses %d with no room for the box within the snap radius of an end, %d others",
  pathFound, plainFound, boxFound, PAIRS, noRoom, unreachable))
print(string.format("of those others: %d pass a place the box cannot sweep at any sideways shift up to 16 wu (too narrow), %d where the box sweeps at some shift (it fits beside the line of nodes)",
  narrow, offLine))
print(string.format("all %d requests queued at once and delivered in %.2f s (wall)", 5 * PAIRS, elapsed))

require("lib.job_cost")(grid, nodes[1])
host.Quit(0)
