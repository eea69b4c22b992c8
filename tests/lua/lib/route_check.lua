-- Helpers for route tests: running a route to its callback, and an
-- independent check of every straight move of a route, written from the
-- rules a route promises (the line or box trace, the ground probe ladder,
-- the slope, rise and drop limits), not from the module's code.
local jobs = require("lib.jobs")
local rc = {}

rc.STEP = 18          -- [wu] the box's bottom rides this high
rc.SAMPLE = 8         -- [wu] between two ground samples
rc.MAX_DROP = 30      -- [wu] from one sample to the next
rc.MIN_NORMAL_Z = 0.65

-- Runs one route now: queues it, polls until its callback ran, returns the
-- route table.
function rc.route(g, from, to, options)
  local got
  g:FindRoute(from, to, options, function(n, route)
    assert(jobs.same(n, g), "callback receives the Nav")
    got = route
  end)
  jobs.pollUntil(function() return got end, "route callback")
  return got
end

-- The ground below a point as generation finds it: ten probes starting 1,
-- 11, ..., 91 wu above; the lowest surface with 72 wu to the next one above
-- it, else the highest. Height and normal, or nil when every probe starts in
-- solid.
function rc.ground(p, mask)
  local records = {}
  local rise = 1
  while rise < 100 do
    local start = Vector(p.x, p.y, p.z + rise)
    local tr = util.TraceLine{start = start, endpos = Vector(p.x, p.y, p.z - 9999.9), mask = mask}
    if not tr.StartSolid then
      local h = tr.HitPos.z
      if #records == 0 or h > records[#records].h then
        local n = tr.HitNormal
        if math.abs(n.x) < 0.01 and math.abs(n.y) < 0.01 and math.abs(n.z) < 0.01 then n = Vector(0, 0, 1) end
        records[#records + 1] = {h = h, n = n}
      end
    end
    rise = rise + 10
  end
  if #records == 0 then return nil end
  local chosen = records[#records]
  for i = 1, #records - 1 do
    if records[i + 1].h - records[i].h >= 72 then chosen = records[i]; break end
  end
  return chosen.h, chosen.n
end

-- Why the straight move a -> b breaks a route's rules, or nil when it keeps
-- them. `hull` is {mins, maxs} or nil; `grid` the grid size.
function rc.moveFault(a, b, hull, grid, mask)
  if hull then
    local mins, maxs = Vector(hull[1].x, hull[1].y, math.max(hull[1].z, rc.STEP)), hull[2]
    if maxs.z < mins.z then maxs = Vector(maxs.x, maxs.y, mins.z) end
    local tr = util.TraceHull{start = a, endpos = b, mins = mins, maxs = maxs, mask = mask}
    if tr.Fraction < 1 or tr.StartSolid or tr.AllSolid then return "box blocked" end
  else
    local lift = Vector(0, 0, math.floor(grid / 2))
    local tr = util.TraceLine{start = a + lift, endpos = b + lift, mask = mask}
    if tr.Fraction < 1 or tr.StartSolid then return "line blocked" end
  end
  local previous = rc.ground(a, mask)
  if not previous then return "no ground at the start" end
  local count = math.max(1, math.ceil(a:Distance(b) / rc.SAMPLE))
  for i = 1, count do
    local p = i == count and b or a + (b - a) * (i / count)
    local h, n = rc.ground(p, mask)
    if not h then return "no ground at sample " .. i end
    if n.z < rc.MIN_NORMAL_Z then return "steep ground at sample " .. i end
    if h - previous > grid + 0.1 then return "rise at sample " .. i end
    if previous - h > rc.MAX_DROP then return "drop at sample " .. i end
    previous = h
  end
  return nil
end

-- The positions a route was pulled from: the `from` position (when it is
-- not the first node's), the nodes, the `to` position (likewise).
function rc.unpulled(route, from, to)
  local seq = {}
  local first = route.nodes[1]:GetPos()
  if from and from ~= first then seq[#seq + 1] = from end
  for _, n in ipairs(route.nodes) do seq[#seq + 1] = n:GetPos() end
  local last = route.nodes[#route.nodes]:GetPos()
  if route.found and to and to ~= last then seq[#seq + 1] = to end
  return seq
end

-- The shortcuts of a route: each segment of route.points that leaves out
-- points of the unpulled sequence (the others are the path's own edges, or
-- the moves from the ends to their nodes), as {a, b} pairs. Raises unless
-- the points are a subsequence of that sequence, first and last included.
function rc.shortcuts(route, from, to, what)
  local seq = rc.unpulled(route, from, to)
  what = what or "route"
  if route.points[1] ~= seq[1] then error(what .. ": first point is not the start", 2) end
  local at, list = 1, {}
  for k = 2, #route.points do
    local j = at + 1
    while j <= #seq and seq[j] ~= route.points[k] do j = j + 1 end
    if j > #seq then error(string.format("%s: point %d is not on the path", what, k), 2) end
    if j > at + 1 then list[#list + 1] = {route.points[k - 1], route.points[k]} end
    at = j
  end
  if at ~= #seq then error(what .. ": last point is not the end", 2) end
  return list
end

-- Checks every shortcut of a route against the rules; returns their number.
function rc.checkSegments(route, from, to, hull, grid, what)
  local list = rc.shortcuts(route, from, to, what)
  for k, s in ipairs(list) do
    local fault = rc.moveFault(s[1], s[2], hull, grid)
    if fault then
      error(string.format("%s: shortcut %d (%s -> %s): %s", what or "route", k, tostring(s[1]), tostring(s[2]),
        fault), 2)
    end
  end
  return #list
end

-- Length along a list of positions (Vectors) or nodes.
function rc.length(list)
  local total = 0
  for k = 2, #list do
    local a, b = list[k - 1], list[k]
    if a.GetPos then a, b = a:GetPos(), b:GetPos() end
    total = total + a:Distance(b)
  end
  return total
end

-- Whether the segment a -> b crosses the box [lo, hi] in x and y.
function rc.crossesXY(a, b, lo, hi)
  local n = math.max(1, math.ceil(a:Distance(b) / 2))
  for i = 0, n do
    local p = a + (b - a) * (i / n)
    if p.x > lo.x and p.x < hi.x and p.y > lo.y and p.y < hi.y then return true end
  end
  return false
end

return rc
