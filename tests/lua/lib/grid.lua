-- Helpers for generation tests: build a grid from seeds, describe its nodes.
local grid = {}

grid.up = Vector(0, 0, 1)

-- A generated Nav of `size` with the given seeds (Vectors).
function grid.generate(size, seeds, diagonal)
  local g = nav.Create(size)
  g:SetDiagonal(diagonal or false)
  for _, s in ipairs(seeds) do g:AddWalkableSeed(s, grid.up) end
  g:FullGeneration()
  return g
end

-- Rounded to 0.1 wu: traces stop a hair short of the surfaces they hit.
local function r(v) return math.floor(v * 10 + 0.5) / 10 end
local function fmt(p) return string.format("%g,%g,%g", r(p.x), r(p.y), r(p.z)) end
grid.fmt = fmt

-- "x,y,z x,y,z ..." of the nodes in id order.
function grid.positions(g)
  local out = {}
  for i, n in ipairs(g:GetNodes()) do out[i] = fmt(n:GetPos()) end
  return table.concat(out, " ")
end

-- Every node with its links as "id:dir=id,...", for comparing whole grids.
function grid.describe(g)
  local out = {}
  for i, n in ipairs(g:GetNodes()) do
    local links = {}
    for d = 0, 7 do
      local c = n:GetConnections()[d]
      if c then links[#links + 1] = d .. "=" .. c:GetID() end
    end
    out[i] = n:GetID() .. "@" .. fmt(n:GetPos()) .. "^" .. fmt(n:GetNormal()) .. "[" .. table.concat(links, ",") .. "]"
  end
  return table.concat(out, "\n")
end

return grid
