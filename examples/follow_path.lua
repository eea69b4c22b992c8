-- A character that walks from one spawn point to another: every few ticks it
-- moves, twice a second it asks for a new path for its own size with
-- FindPathHull (as it would when its goal moves), and it cuts the corners it
-- can: it heads for the furthest node of the path that a box of its size can
-- reach in a straight line (util.TraceHull) over ground.
--   build/bin/quillmoor run examples/follow_path.lua [--map ...]
require("quillmoor")

local MINS, MAXS = Vector(-16, -16, 18), Vector(16, 16, 72)  -- the box above step height
local SPEED = 800          -- [wu/s], quick so that the example ends soon
local MOVE_EVERY = 3       -- ticks between two moves
local REPLAN_EVERY = 33    -- ticks between two path requests

local grid = nav.Create(32)
grid:SetDiagonal(true)
local spots = {}
for _, spawn in ipairs(ents.FindByClass("info_player_deathmatch")) do
  local p = spawn:GetPos()
  local tr = util.TraceLine{start = p, endpos = p - Vector(0, 0, 256)}
  if tr.Hit and not tr.StartSolid then
    grid:AddWalkableSeed(tr.HitPos, tr.HitNormal)
    spots[#spots + 1] = tr.HitPos
  end
end
grid:FullGeneration()

local position, goal = spots[1], spots[#spots]
local path, index = nil, 1   -- the path and the node of it being walked to
local tick, walked, skipped = 0, 0, 0

-- Ground below a point, not more than a step down: a straight line over a
-- gap is clear for a box, yet nobody can walk it.
local function groundBelow(p)
  return util.TraceLine{start = p + Vector(0, 0, 8), endpos = p - Vector(0, 0, 24)}.Hit
end

local function clear(from, to)
  local tr = util.TraceHull{start = from, endpos = to, mins = MINS, maxs = MAXS}
  return tr.Fraction == 1 and not tr.StartSolid and groundBelow((from + to) / 2)
end

-- The node to head for: the furthest one ahead on the path that the box
-- reaches in a straight line from here, else the next one (the path's
-- edges are clear for the box, FindPathHull made sure of it).
local function nextTarget()
  local best = index
  for i = index + 1, #path do
    if not clear(position, path[i]:GetPos()) then break end
    best = i
  end
  skipped = skipped + (best - index)
  index = best
  return path[index]:GetPos()
end

-- A new path from the node being walked to, so that it starts ahead.
local function replan()
  grid:SetStart(path and path[index] or grid:GetClosestNode(position))
  grid:SetEnd(grid:GetClosestNode(goal))
  grid:FindPathHull(MINS, MAXS, function(_, found, newPath)
    if found then path, index = newPath, 1 end   -- keep the old path if none comes back
  end)
end

hook.Add("Think", "FollowPath", function()
  tick = tick + 1
  if tick % REPLAN_EVERY == 0 then replan() end
  if not path or tick % MOVE_EVERY ~= 0 then return end
  local target = nextTarget()
  local step = SPEED * MOVE_EVERY / 66
  local toTarget = target - position
  local distance = toTarget:Length()
  if distance <= step then
    position = target
    walked = walked + distance
    index = math.min(index + 1, #path)
  else
    position = position + toTarget * (step / distance)
    walked = walked + step
  end
  if position:Distance(goal) < 24 then
    print(string.format("arrived after %d ticks: walked %.0f wu (straight line %.0f wu), %d path nodes skipped",
      tick, walked, spots[1]:Distance(goal), skipped))
    hook.Remove("Think", "FollowPath")
    host.Quit(0)
  elseif tick > 66 * 60 then
    print("still walking after a minute")
    host.Quit(1)
  end
end)
