-- At start-up, load the map's grid from its file, and generate (and save)
-- it only when there is no file yet, or the file does not load or holds no
-- node. The file is named by the map, so one data folder holds a grid for
-- every map. (Grid files hold no settings: a file saved with another grid
-- size or without diagonals loads all the same, so keep the settings fixed.)
--   build/bin/quillmoor run examples/load_at_startup.lua [--map oa_dm4]   (a map name, or a path: docs/host.md)
require("quillmoor")

local FILE = "grids/" .. game.GetMap() .. ".grid"

-- Calls done(grid, how) once the grid is ready: at once after a load, on a
-- later tick after a generation.
local function LoadOrGenerate(name, done)
  local grid = nav.Create(32)
  grid:SetDiagonal(true)   -- settings are not in the file: set them as when it was saved
  if file.Exists(name) then
    if grid:Load(name) and grid:GetNodeTotal() > 0 then
      done(grid, "loaded")   -- a loaded grid counts as generated: queries answer at once
      return
    end
    print(name .. " does not load: generating the grid again")
  end
  for _, spawn in ipairs(ents.FindByClass("info_player_deathmatch")) do
    local p = spawn:GetPos()
    local tr = util.TraceLine{start = p, endpos = p - Vector(0, 0, 256)}
    if tr.Hit and not tr.StartSolid then grid:AddWalkableSeed(tr.HitPos, tr.HitNormal) end
  end
  grid:Generate(function(g)
    if not g:Save(name) then print("could not save " .. name) end   -- next start-up loads it
    done(g, "generated")
  end)
end

-- The first start-up loads the file when an earlier run left one (this
-- script or generate_and_save.lua with the same --data), else generates and
-- saves; a second one, here right after, loads what the first left.
LoadOrGenerate(FILE, function(first, how)
  print("first start-up: " .. how .. " " .. FILE .. ", " .. tostring(first))
  LoadOrGenerate(FILE, function(second, how2)
    print("second start-up: " .. how2 .. " " .. FILE .. ", " .. tostring(second))
    local spawn = ents.FindByClass("info_player_deathmatch")[1]
    if spawn then
      print("closest node to the first spawn point: " .. tostring(second:GetClosestNode(spawn:GetPos())))
    end
    host.Quit(how2 == "loaded" and second:GetNodeTotal() == first:GetNodeTotal() and 0 or 1)
  end)
end)
