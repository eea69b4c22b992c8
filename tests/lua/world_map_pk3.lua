-- --map with a pk3 member: traces hit the map's floors, ents.FindByClass
-- lists its entities with positions, classes and keys.
-- args: --map /usr/share/games/openarena/baseoa/pak1-maps.pk3:maps/oa_dm1.bsp
-- stdout: every spawn point on ground
local check = require("lib.check")

local spawns = ents.FindByClass("info_player_deathmatch")
check.truthy(#spawns >= 4, "spawn points found: " .. #spawns)
local onGround = 0
for _, spawn in ipairs(spawns) do
  check.eq(spawn:GetClass(), "info_player_deathmatch", "class")
  local pos = spawn:GetPos()
  local origin = spawn:GetKeyValue("origin")
  check.eq(origin, string.format("%d %d %d", pos.x, pos.y, pos.z), "origin key matches GetPos")
  local tr = util.TraceLine{start = pos, endpos = pos - Vector(0, 0, 9999.9), mask = 1}
  check.eq(tr.StartSolid, false, "spawn start")
  check.truthy(tr.Fraction < 1, "probe hits")
  check.near(tr.HitNormal.z, 1, 1e-3, "floor faces up")
  if pos.z - tr.HitPos.z < 32 then onGround = onGround + 1 end
  -- The map's own player box fits at the spawn point among the solid
  -- brushes (player clip may smooth a stair under a spawn point). Spawn
  -- points sit exactly 24 wu over the floor, so the box is lifted 1 wu:
  -- resting on the floor's face it would start inside the floor, as in the
  -- game, which lifts a spawning player too.
  local hull = util.TraceHull{start = pos + Vector(0, 0, 1), endpos = pos + Vector(0, 0, 2),
                              mins = Vector(-15, -15, -24), maxs = Vector(15, 15, 32), mask = 1}
  check.eq(hull.StartSolid, false, "player box at a spawn")
end
check.eq(#ents.FindByClass("no_such_class"), 0, "unknown class")
local worldspawn = ents.FindByClass("worldspawn")
check.eq(#worldspawn, 1, "one worldspawn")
check.eq(onGround, #spawns, "spawn points within 32 units of the ground")
print("every spawn point on ground")
host.Quit(0)
