-- At start-up, load the map's grid from its file, and generate (and save)
-- it only when there is no file yet or it does not load.
--   build/bin/quillmoor run examples/load_at_startup.lua [--map ...]
require("quillmoor")

local FILE = "grids/map.grid"

-- Calls done(grid, how) once the grid is ready: at once after a load, on a
-- later tick after a generation.
local function LoadOrGenerate(name, done)
  local grid = nav.Create(32)
  grid:SetDiagonal(true)   -- settings are not in the file: set them as when it was saved
  if file.Exists(name) and grid:Load(name) then
    done(grid, "loaded")   -- a loaded grid counts as generated: queries answer at once
    return
  end
  for _, spawn in ipairs(ents.FindByClass("info_player_deathmatch")) do
    local p = spawn:GetPos()
    local tr = util.TraceLine{start = p, endpos = p - Vector(0, 0, 256)}
    if tr.Hit and not tr.StartSolid then grid:AddWalkableSeed(tr.HitPos, tr.HitNormal) end
  end
  grid:Generate(function(g)
    g:Save(name)           -- next start-up loads it
    done(g, "generated")
  end)
end

-- The first start-up generates; a second one (here, right after) loads.
LoadOrGenerate(FILE, function(first, how)
  print("first start-up: " .. how .. ", " .. tostring(first))
  LoadOrGenerate(FILE, function(second, how2)
    print("second start-up: " .. how2 .. ", " .. tostring(second))
    local spawn = ents.FindByClass("info_player_deathmatch")[1]
    print("closest node to the first spawn point: " .. tostring(second:GetClosestNode(spawn:GetPos())))
    host.Quit(how == "generated" and how2 == "loaded" and second:GetNodeTotal() == first:GetNodeTotal() and 0 or 1)
  end)
end)
