-- Generate a grid for the map and save it, so that later runs load it
-- instead of generating (see load_at_startup.lua).
--   build/bin/quillmoor run examples/generate_and_save.lua [--map oa_dm4]   (a map name, or a path: docs/host.md)
require("quillmoor")

-- One file per map, named by it ("grids/oa_dm1.grid"); Save makes the folder.
local FILE = "grids/" .. game.GetMap() .. ".grid"

local grid = nav.Create(32)     -- grid step [wu]: smaller is finer and slower
grid:SetDiagonal(true)          -- links in eight directions, not four

-- Seeds stay where they are put, and spawn points stand above the floor:
-- seed on the ground a line trace finds below each one.
for _, spawn in ipairs(ents.FindByClass("info_player_deathmatch")) do
  local p = spawn:GetPos()
  local tr = util.TraceLine{start = p, endpos = p - Vector(0, 0, 256)}
  if tr.Hit and not tr.StartSolid then grid:AddWalkableSeed(tr.HitPos, tr.HitNormal) end
end

-- Generate runs on the thread pool; the server keeps ticking and the
-- callback runs on a later tick. (FullGeneration does the same work at once,
-- holding up the server until it is done.)
local started = CurTime()
grid:Generate(function(g)
  print(string.format("%s in %.2f s", tostring(g), CurTime() - started))
  if g:GetNodeTotal() == 0 then
    print("no nodes: the map has no spawn points with ground below them")
    host.Quit(1)
    return
  end
  if not g:Save(FILE) then
    print("could not save " .. FILE)
    host.Quit(1)
    return
  end
  print(string.format("saved %s (%d bytes)", FILE, #file.Read(FILE)))
  host.Quit(0)
end)
