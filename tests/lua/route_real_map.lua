-- Routes on a real map: 100 pseudo-random pairs of positions on oa_dm1,
-- routed with a player-sized box (bottom at the feet) and without a box;
-- every shortcut of every route is checked here, segment by segment, with a
-- box trace (or the line generation traces) and the ground samples, and the
-- routes are no longer than their node paths.
-- args: --max-seconds 280
-- stdout: real map routes ok
local check = require("lib.check")
local jobs = require("lib.jobs")
local rc = require("lib.route_check")
require("quillmoor")
jobs.manualPolling()

check.truthy(world.Load("/usr/share/games/openarena/baseoa/pak1-maps.pk3:maps/oa_dm1.bsp"))
local g = nav.Create(32)
g:SetDiagonal(true)
for _, e in ipairs(ents.FindByClass("info_player_deathmatch")) do
  local p = e:GetPos()
  local tr = util.TraceLine{start = p, endpos = p - Vector(0, 0, 256)}
  if tr.Hit and not tr.StartSolid then g:AddWalkableSeed(tr.HitPos, tr.HitNormal) end
end
g:FullGeneration()
local nodes = g:GetNodes()
check.truthy(#nodes > 1000, "a grid on oa_dm1")

-- A fixed pseudo-random sequence, so that a failure can be replayed.
local seed = 12345
local function random(n)
  seed = (seed * 1103515245 + 12345) % 2147483648
  return seed % n + 1
end

local BOX = {Vector(-16, -16, 0), Vector(16, 16, 72)}
local found, shortcuts, shorter = {0, 0}, {0, 0}, {0, 0}
local pending = 0
for pair = 1, 100 do
  -- Positions off the nodes: 10 wu aside and a little above the ground.
  local from = nodes[random(#nodes)]:GetPos() + Vector(10, -7, 4)
  local to = nodes[random(#nodes)]:GetPos() + Vector(-6, 9, 4)
  for kind, hull in ipairs({BOX, false}) do
    pending = pending + 1
    g:FindRoute(from, to, {hull = hull or nil}, function(_, route)
      pending = pending - 1
      if not route.found then return end
      found[kind] = found[kind] + 1
      local what = string.format("pair %d (%s)", pair, hull and "box" or "no box")
      shortcuts[kind] = shortcuts[kind] + rc.checkSegments(route, from, to, hull or nil, 32, what)
      local unpulled = rc.length(rc.unpulled(route, from, to))
      check.truthy(route.length <= unpulled + 0.01, what .. ": no longer than its node path")
      if route.length < unpulled - 0.01 then shorter[kind] = shorter[kind] + 1 end
    end)
  end
end
jobs.pollUntil(function() return pending == 0 end, "200 routes")
print(string.format("box: %d found, %d shorter, %d shortcuts checked; no box: %d found, %d shorter, %d checked",
  found[1], shorter[1], shortcuts[1], found[2], shorter[2], shortcuts[2]))
check.truthy(found[1] >= 50 and found[2] >= 80, "most pairs connect")
check.truthy(shorter[1] >= found[1] * 0.8 and shorter[2] >= found[2] * 0.8, "most routes are shortened")
print("real map routes ok")
host.Quit(0)
