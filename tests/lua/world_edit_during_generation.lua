-- The world changes while generation jobs trace it on the pool's workers:
-- boxes, brushes and entities added, the world cleared and rebuilt, a failed
-- load, a map loaded. Each trace sees the world before or after a change,
-- never a half-changed one, so the runs go on without a fault and every job
-- is delivered.
-- args: --max-seconds 250
local check = require("lib.check")
require("quillmoor")
-- The spawn points, before the edits take the arena's entities away.
local spawns = {}
for _, spawn in ipairs(ents.FindByClass("info_player_deathmatch")) do spawns[#spawns + 1] = spawn:GetPos() end
check.eq(#spawns, 4, "the arena's spawn points")
local function seeded(step)
  local grid = nav.Create(step)
  grid:SetDiagonal(true)
  for _, p in ipairs(spawns) do grid:AddWalkableSeed(Vector(p.x, p.y, 0), Vector(0, 0, 1)) end
  return grid
end

local edits = {
  function(i)
    local x, y = (i * 397) % 1800 - 900, (i * 211) % 1800 - 900
    world.AddBox(Vector(x, y, 0), Vector(x + 20, y + 20, 40))
  end,
  function(i)
    local x = (i * 131) % 1800 - 900
    world.AddBrush({{Vector(0, 0, 1), 64}, {Vector(0, 0, -1), 0}, {Vector(1, 0, 0), x + 24},
                    {Vector(-1, 0, 0), -x}, {Vector(0, 1, 0), 620}, {Vector(0, -1, 0), -600}})
  end,
  function(i) world.AddEntity(Vector(100, -i, 0), Vector(140, 40 - i, 64), 0) end,
}
-- A failed load leaves the world empty; the floor comes back at once.
local function rebuild()
  if math.random() < 0.5 then world.Clear() else check.eq(world.Load("no-such-map.bsp"), nil, "a failed load") end
  world.AddBox(Vector(-1024, -1024, -16), Vector(1024, 1024, 0))
end
local function loadMap()
  check.eq(world.Load("/usr/share/games/openarena/baseoa/pak1-maps.pk3:maps/oa_dm1.bsp"), true, "a map load")
end

local rounds = {{[30] = rebuild}, {[30] = loadMap}}
for round, special in ipairs(rounds) do
  local grids, delivered = {}, 0
  for k = 1, 3 do
    grids[k] = seeded(8 + 4 * k)
    grids[k]:Generate(function() delivered = delivered + 1 end)
  end
  local i, nextEdit = 0, os.clock()
  while delivered < #grids do
    if i < 60 and os.clock() >= nextEdit then
      i = i + 1
      nextEdit = os.clock() + 0.002
      edits[i % #edits + 1](i)
      if special[i] then special[i]() end
    end
    host.Tick()
  end
  check.truthy(i >= 30, "round " .. round .. ": edits made while the runs went on (" .. i .. ")")
  for k = 1, #grids do check.truthy(grids[k]:IsGenerated(), "round " .. round .. ": grid " .. k .. " generated") end
end
-- Edits still make what they make once the runs are over.
rebuild()
local tr = util.TraceLine{start = Vector(0, 0, 100), endpos = Vector(0, 0, -100)}
check.truthy(tr.Hit and math.abs(tr.HitPos.z) < 0.1, "the floor after the edits")
host.Quit(0)
