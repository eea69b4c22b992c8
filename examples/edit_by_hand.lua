-- Editing a grid by hand: disable the nodes in a doorway whose door has
-- closed, so that paths go round, and link two places that players jump
-- between, so that paths take the jump. On the embedded arena (no --map) the
-- door is its doorway and the jump crosses its gap; on another map both are
-- chosen on a path between two spawn points.
--   build/bin/quillmoor run examples/edit_by_hand.lua [--map oa_dm4]   (a map name, or a path: docs/host.md)
require("quillmoor")

local grid = nav.Create(32)
grid:SetDiagonal(true)
local spots = {}
for _, spawn in ipairs(ents.FindByClass("info_player_deathmatch")) do
  local p = spawn:GetPos()
  local tr = util.TraceLine{start = p, endpos = p - Vector(0, 0, 256)}
  if tr.Hit and not tr.StartSolid then
    grid:AddWalkableSeed(tr.HitPos, tr.HitNormal)
    spots[#spots + 1] = tr.HitPos
  end
end
grid:FullGeneration()

-- Paths come back to a callback on a later tick.
local function search(from, to, done)
  grid:SetStart(from)
  grid:SetEnd(to)
  grid:FindPath(function(_, found, path) done(found, path) end)
end
local function length(path)
  local units = 0
  for i = 2, #path do units = units + path[i - 1]:GetPos():Distance(path[i]:GetPos()) end
  return units
end
local OPPOSITE = {[0] = 1, 0, 3, 2, 7, 6, 5, 4}   -- NORTH<->SOUTH, EAST<->WEST, NE<->SW, NW<->SE

local closeTheDoor, jumpAcross   -- below

-- The places to edit: a door (the nodes to disable, and a search through
-- it) and a jump (two nodes to link, a free direction and a search that can
-- use it).
local function choosePlaces(ready)
  if game.GetMap() == "default_arena" then
    -- The doorway in the wall at y 200..216 spans x 224..288; the gap in the
    -- floor spans x 512..608: the walk cannot cross it, but a jump can.
    local doorway = {}
    for _, node in ipairs(grid:GetNodes()) do
      local p = node:GetPos()
      if p.x > 208 and p.x < 304 and p.y > 176 and p.y < 240 then doorway[#doorway + 1] = node end
    end
    local c = function(x, y) return grid:GetClosestNode(Vector(x, y, 0)) end
    return ready({ doorway = doorway, from = c(256, 96), to = c(256, 320) },
      { west = c(496, -320), east = c(624, -320), dir = nav.EAST, from = c(400, -320), to = c(720, -320) })
  end
  -- Elsewhere: the path between the first two spawn points the grid joins.
  local tries = {}
  for i = 1, #spots do for j = i + 1, #spots do tries[#tries + 1] = {i, j} end end
  local function try(k)
    local pair = tries[k]
    if not pair then
      print("no two spawn points are joined by the grid: nothing to edit")
      return host.Quit(0)
    end
    search(grid:GetClosestNode(spots[pair[1]]), grid:GetClosestNode(spots[pair[2]]), function(found, path)
      if not found or #path < 8 then return try(k + 1) end
      -- The door: the path's middle node and the nodes linked to it.
      local middle = path[math.ceil(#path / 2)]
      local doorway = {middle}
      for _, n in pairs(middle:GetConnections()) do doorway[#doorway + 1] = n end
      -- The jump: the two nodes of the path at most 256 wu apart whose walk
      -- between them is the longest detour from a straight line, with a
      -- free slot to link them.
      local best
      for a = 1, #path - 2 do
        local walked = 0
        for b = a + 1, #path do
          walked = walked + path[b - 1]:GetPos():Distance(path[b]:GetPos())
          local straight = path[a]:GetPos():Distance(path[b]:GetPos())
          local gain = walked - straight
          if b > a + 1 and straight <= 256 and (not best or gain > best.gain) then
            local links, back = path[a]:GetConnections(), path[b]:GetConnections()
            for dir = 0, 7 do
              if not links[dir] and not back[OPPOSITE[dir]] then
                best = { west = path[a], east = path[b], dir = dir, gain = gain }
                break
              end
            end
          end
        end
      end
      if not best or best.gain < 1 then
        print("the path is straight: no jump would shorten it")
        best = nil
      else
        best.from, best.to = path[1], path[#path]
      end
      ready({ doorway = doorway, from = path[1], to = path[#path] }, best)
    end)
  end
  try(1)
end

-- When the door closes, the nodes in it are disabled: searches never enter a
-- disabled node (SetDisabled(false) opens it again).
function closeTheDoor(door, jump)
  search(door.from, door.to, function(_, open)
    print(string.format("door open: %d nodes, %.0f wu", #open, length(open)))
    for _, node in ipairs(door.doorway) do node:SetDisabled(true) end
    search(door.from, door.to, function(found, closed)
      if found then
        print(string.format("door closed (%d nodes disabled): %d nodes, %.0f wu, round it", #door.doorway,
          #closed, length(closed)))
      else
        print(string.format("door closed (%d nodes disabled): no way round", #door.doorway))
      end
      for _, node in ipairs(door.doorway) do node:SetDisabled(false) end
      if jump then jumpAcross(jump) else host.Quit(0) end
    end)
  end)
end

-- ConnectTo links both ways (the other node gets the opposite direction);
-- RemoveConnection undoes it.
function jumpAcross(jump)
  local west, east = jump.west, jump.east
  search(jump.from, jump.to, function(_, around)
    print(string.format("no jump: %d nodes, %.0f wu", #around, length(around)))
    west:ConnectTo(east, jump.dir)
    print(tostring(west) .. " jumps to " .. tostring(east))
    search(jump.from, jump.to, function(_, path)
      local jumps = false
      for k = 2, #path do jumps = jumps or (path[k - 1] == west and path[k] == east) end
      print(string.format("with the jump: %d nodes, %.0f wu, takes the jump: %s", #path, length(path), tostring(jumps)))
      host.Quit(jumps and length(path) < length(around) and 0 or 1)
    end)
  end)
end

choosePlaces(closeTheDoor)
