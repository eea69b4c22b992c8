-- Editing a grid by hand on the embedded arena (no --map): disable the nodes
-- in a doorway whose door has closed, so that paths go round, and link the
-- two sides of a gap that players jump, so that paths take the jump.
--   build/bin/quillmoor run examples/edit_by_hand.lua
require("quillmoor")

local grid = nav.Create(32)
grid:SetDiagonal(true)
for _, spawn in ipairs(ents.FindByClass("info_player_deathmatch")) do
  local p = spawn:GetPos()
  local tr = util.TraceLine{start = p, endpos = p - Vector(0, 0, 256)}
  if tr.Hit and not tr.StartSolid then grid:AddWalkableSeed(tr.HitPos, tr.HitNormal) end
end
grid:FullGeneration()

-- Paths come back to a callback on a later tick.
local function search(from, to, done)
  grid:SetStart(grid:GetClosestNode(from))
  grid:SetEnd(grid:GetClosestNode(to))
  grid:FindPath(function(_, found, path) done(found, path) end)
end
local function length(path)
  local units = 0
  for i = 2, #path do units = units + path[i - 1]:GetPos():Distance(path[i]:GetPos()) end
  return units
end

local jumpAcross   -- below

-- The doorway in the wall at y 200..216 spans x 224..288. When its door
-- closes, the nodes in it are disabled: searches never enter a disabled node
-- (SetDisabled(false) opens it again).
local south, north = Vector(256, 96, 0), Vector(256, 320, 0)
local doorway = {}
for _, node in ipairs(grid:GetNodes()) do
  local p = node:GetPos()
  if p.x > 208 and p.x < 304 and p.y > 176 and p.y < 240 then doorway[#doorway + 1] = node end
end
search(south, north, function(_, open)
  print(string.format("door open: %d nodes, %.0f wu", #open, length(open)))
  for _, node in ipairs(doorway) do node:SetDisabled(true) end
  search(south, north, function(_, closed)
    print(string.format("door closed (%d nodes disabled): %d nodes, %.0f wu, round the wall", #doorway, #closed,
      length(closed)))
    for _, node in ipairs(doorway) do node:SetDisabled(false) end
    jumpAcross()
  end)
end)

-- The gap in the floor spans x 512..608: the walk cannot cross it, but a
-- jump can. ConnectTo links both ways (the other node gets the opposite
-- direction, here WEST); RemoveConnection undoes it.
function jumpAcross()
  local west = grid:GetClosestNode(Vector(496, -320, 0))
  local east = grid:GetClosestNode(Vector(624, -320, 0))
  search(Vector(400, -320, 0), Vector(720, -320, 0), function(_, around)
    print(string.format("no jump: %d nodes, %.0f wu, round the gap", #around, length(around)))
    west:ConnectTo(east, nav.EAST)
    print(tostring(west) .. " jumps to " .. tostring(east))
    search(Vector(400, -320, 0), Vector(720, -320, 0), function(_, path)
      local jumps = false
      for k = 2, #path do jumps = jumps or (path[k - 1] == west and path[k] == east) end
      print(string.format("with the jump: %d nodes, %.0f wu, takes the jump: %s", #path, length(path), tostring(jumps)))
      host.Quit(jumps and length(path) < length(around) and 0 or 1)
    end)
  end)
end
