-- A character that walks from one spawn point to another along a route:
-- FindRoute snaps both positions to the grid, finds the path for the
-- character's box and pulls it straight where the character can walk
-- straight, so the script only walks from one point to the next. Twice a
-- second it asks for a new route from where it stands (as it would when its
-- goal moves). It picks the two spawn points furthest apart that the grid
-- connects, and says so when no two are connected.
--   build/bin/quillmoor run examples/follow_path.lua [--map ...]
require("quillmoor")

local BOX = {Vector(-16, -16, 0), Vector(16, 16, 72)}  -- relative to the feet
local SPEED = 800          -- [wu/s], quick so that the example ends soon
local REPLAN_EVERY = 33    -- ticks between two route requests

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
print(string.format("%d spawn points, %d nodes", #spots, grid:GetNodeTotal()))

-- Routes between every two spawn points, all queued at once; the longest
-- one found decides where to walk.
local pairsLeft, best = 0, nil
local walk   -- below: it starts once the routes are in
for i = 1, #spots do
  for j = i + 1, #spots do
    pairsLeft = pairsLeft + 1
    grid:FindRoute(spots[i], spots[j], {hull = BOX}, function(_, route)
      pairsLeft = pairsLeft - 1
      if route.found and (not best or route.length > best.route.length) then
        best = {from = spots[i], goal = spots[j], route = route}
      end
      if pairsLeft > 0 then return end
      if not best then
        print("no two spawn points are connected on this grid for a 32 x 32 x 72 box: nothing to walk")
        host.Quit(0)
        return
      end
      walk(best.from, best.goal, best.route)
    end)
  end
end
if pairsLeft == 0 then
  print("fewer than two spawn points stand on the ground: nothing to walk")
  host.Quit(0)
end

function walk(from, goal, route)
  print(string.format("walking %.0f wu from %s to %s: %d nodes, %d points", route.length, tostring(from),
    tostring(goal), #route.nodes, #route.points))
  local position, points, index = from, route.points, 2   -- points[1] is where it stands
  local tick, walked, replans = 0, 0, 0
  hook.Add("Think", "FollowPath", function()
    tick = tick + 1
    if tick % REPLAN_EVERY == 0 then
      grid:FindRoute(position, goal, {hull = BOX}, function(_, again)
        -- Keep the old route if none comes back (the character may stand
        -- between two snapping spots for a moment).
        if again.found then points, index, replans = again.points, 2, replans + 1 end
      end)
    end
    local step = SPEED / 66
    while step > 0 and index <= #points do
      local toTarget = points[index] - position
      local distance = toTarget:Length()
      if distance <= step then
        position, step, index = points[index], step - distance, index + 1
        walked = walked + distance
      else
        position = position + toTarget * (step / distance)
        walked, step = walked + step, 0
      end
    end
    if index > #points then
      print(string.format("arrived after %d ticks: walked %.0f wu (straight line %.0f wu), %d new routes on the way",
        tick, walked, from:Distance(goal), replans))
      hook.Remove("Think", "FollowPath")
      host.Quit(0)
    elseif tick > 66 * 60 then
      print("still walking after a minute")
      host.Quit(1)
    end
  end)
end
