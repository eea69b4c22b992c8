-- A grid generated on a real map (seeds at the deathmatch spawn points, grid
-- 32, eight directions), saved and loaded into a fresh Nav, is the same grid:
-- same nodes and links, same answers to the spatial queries, same path.
-- stdout: real map ok
local check = require("lib.check")
local grid = require("lib.grid")
require("quillmoor")

local ok, err = world.Load("/usr/share/games/openarena/baseoa/pak1-maps.pk3:maps/oa_dm1.bsp")
check.truthy(ok, err)
local generated = nav.Create(32)
generated:SetDiagonal(true)
local spawns = ents.FindByClass("info_player_deathmatch")
for _, e in ipairs(spawns) do generated:AddWalkableSeed(e:GetPos(), grid.up) end
generated:FullGeneration()
check.truthy(generated:GetNodeTotal() > 1000, "generated")
check.eq(generated:Save("maps/oa_dm1.grid"), true, "save")

local loaded = nav.Create(32)
loaded:SetDiagonal(true)
check.eq(loaded:Load("maps/oa_dm1.grid"), true, "load")
check.eq(loaded:IsGenerated(), true, "generated flag")
check.eq(grid.describe(loaded), grid.describe(generated), "same grid")

for _, e in ipairs(spawns) do
  local p = e:GetPos() + Vector(7, -5, 20)
  check.eq(loaded:GetClosestNode(p):GetID(), generated:GetClosestNode(p):GetID(), "closest")
  local near = {}
  for _, n in pairs(generated:GetNearestNodes(p, 100)) do near[n:GetID()] = true end
  local count = 0
  for _, n in pairs(loaded:GetNearestNodes(p, 100)) do
    check.truthy(near[n:GetID()], "nearest")
    count = count + 1
  end
  check.eq(count, check.count(near), "nearest count")
end

-- The same search on both grids.
local function pathOf(g)
  local nodes = g:GetNodes()
  g:SetStart(nodes[1])
  g:SetEnd(nodes[#nodes])
  local result
  g:FindPath(function(_, found, path)
    local ids = {}
    for i, n in ipairs(path) do ids[i] = n:GetID() end
    result = tostring(found) .. ":" .. table.concat(ids, ",")
  end)
  local deadline = CurTime() + 60
  while not result and CurTime() < deadline do host.Tick() end
  return result
end
local expected = pathOf(generated)
check.truthy(expected and expected:sub(1, 5) == "true:", "path found")
check.eq(pathOf(loaded), expected, "same path")

print("real map ok")
host.Quit(0)
