-- A first look at the module: load it, generate a grid on the embedded arena
-- (no --map given), and show it from above.
require("quillmoor")

local G = 32
local grid = nav.Create(G)
grid:SetDiagonal(true)
grid:AddWalkableSeed(Vector(0, -300, 0), Vector(0, 0, 1))
-- The pit below the gap can only be reached by a seed of its own.
grid:AddWalkableSeed(Vector(560, -300, -512), Vector(0, 0, 1))
local seconds = grid:FullGeneration()
print(string.format("generated %d nodes in %.3f s (grid %d, 8 directions)", grid:GetNodeTotal(), seconds, G))

-- Top view, north up: one character per grid point, the highest node there.
--   .  floor     1-9  that many steps of 16 wu up    -  below the floor
--   (blank)  no node: walls, pillar, steep slope, gap, under the shelf's
--   legs and wherever the walk could not reach
local cells = {}
for _, n in ipairs(grid:GetNodes()) do
  local p = n:GetPos()
  local k = math.floor(p.x / G + 0.5) .. ":" .. math.floor(p.y / G + 0.5)
  if not cells[k] or cells[k] < p.z then cells[k] = p.z end
end
for row = 1024 / G - 1, -1024 / G + 1, -1 do
  local line = {}
  for col = -1024 / G + 1, 1024 / G - 1 do
    local z = cells[col .. ":" .. row]
    local c = " "
    if z then
      if z < -1 then c = "-" elseif z < 8 then c = "." else c = tostring(math.min(9, math.floor(z / 16 + 0.5))) end
    end
    line[#line + 1] = c
  end
  print(table.concat(line))
end

-- What a script does with the grid: look nodes up and follow their links.
local start = grid:GetClosestNode(Vector(0, -300, 0))
local links = 0
for _ in pairs(start:GetConnections()) do links = links + 1 end
print(string.format("node %d at %s has %d links", start:GetID(), tostring(start:GetPos()), links))
local top = grid:GetNode(Vector(-480, 448, 128))
print("top of the stairs reached:", top and ("node " .. top:GetID()) or "no")
local table_top = grid:GetNode(Vector(-224, 32, 30))
print("table top walkable:", table_top and "yes" or "no")
host.Quit(0)
