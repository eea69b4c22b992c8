-- Writes the seed corpus of the grid file's fuzz target: grids saved by Save
-- from real generations (the default arena, a real map), the two-node example
-- and the empty grid. Run from the tree's top folder:
--   build/bin/quillmoor run fuzz/make-grid-seeds.lua --data fuzz/grid-seeds
require("quillmoor")
local up = Vector(0, 0, 1)

local function generate(size, diagonal, seeds)
  local g = nav.Create(size)
  g:SetDiagonal(diagonal)
  for _, s in ipairs(seeds) do g:AddWalkableSeed(s, up) end
  g:FullGeneration()
  return g
end

nav.Create(64):Save("empty.grid")
local two = nav.Create(64)
two:CreateNode(Vector(0, 0, 0), up):ConnectTo(two:CreateNode(Vector(64, 0, 0), up), nav.EAST)
two:Save("two.grid")
-- Three nodes with links beside the slots: a grid file with its link section.
local linked = nav.Create(64)
local a = linked:CreateNode(Vector(0, 0, 0), up)
local b = linked:CreateNode(Vector(64, 0, 0), up)
local c = linked:CreateNode(Vector(640, 320, -200), up)
a:ConnectTo(b, nav.EAST)
b:AddLink(c)
c:AddLink(a, 0)
a:AddLink(c, 12.5)
linked:Save("links.grid")

generate(128, false, { Vector(0, 0, 1) }):Save("arena-128-4.grid")
generate(128, true, { Vector(0, 0, 1) }):Save("arena-128-8.grid")
-- Saved with four directions from a grid generated with eight: the diagonal
-- links are left out.
local arena = generate(96, true, { Vector(0, 0, 1) })
arena:SetDiagonal(false)
arena:Save("arena-96-8as4.grid")

assert(world.Load("/usr/share/games/openarena/baseoa/pak1-maps.pk3:maps/oa_dm4.bsp"))
local spawns = {}
for _, e in ipairs(ents.FindByClass("info_player_deathmatch")) do spawns[#spawns + 1] = e:GetPos() end
generate(96, true, spawns):Save("oa_dm4-96-8.grid")
host.Quit(0)
