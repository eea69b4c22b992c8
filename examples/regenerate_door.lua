-- A door opens and the grid follows: two rooms split by a wall whose only
-- doorway is shut by a door. A character in the west room wants to reach the
-- east room; while the door is shut there is no path. When the door opens
-- (the world is built again without it), the script regenerates only the
-- doorway's box as a background job; the nodes elsewhere, and the Node values
-- the script holds of them, stay as they were. Once the job is delivered the
-- waiting character gets its path through the doorway.
--   build/bin/quillmoor run examples/regenerate_door.lua
require("quillmoor")

-- The rooms: a floor 1024 x 512 wu, a wall across it at x = 0 (16 wu thick)
-- with a doorway 96 wu wide at y = -48 .. 48, and the door in it.
local function buildWorld(doorShut)
  world.Clear()
  world.AddBox(Vector(-512, -256, -16), Vector(512, 256, 0))       -- floor
  world.AddBox(Vector(-8, -256, 0), Vector(8, -48, 128))           -- wall, south of the doorway
  world.AddBox(Vector(-8, 48, 0), Vector(8, 256, 128))             -- wall, north of it
  if doorShut then world.AddBox(Vector(-8, -48, 0), Vector(8, 48, 128)) end
end

buildWorld(true)
local grid = nav.Create(32)
grid:SetDiagonal(true)
local west, east = Vector(-384, 0, 0), Vector(384, 0, 0)
grid:AddWalkableSeed(west, Vector(0, 0, 1))
grid:AddWalkableSeed(east, Vector(0, 0, 1))
grid:FullGeneration()
print(string.format("grid with the door shut: %d nodes", grid:GetNodeTotal()))

local character = { at = grid:GetClosestNode(west), goal = grid:GetClosestNode(east), path = nil }
local keptAt = Vector(-256, 128, 0)
local keptNode = grid:GetNode(keptAt)   -- a node far from the doorway

local function askForPath(onAnswer)
  grid:SetStart(character.at)
  grid:SetEnd(character.goal)
  grid:FindPath(function(_, found, path) onAnswer(found, path) end)
end

local function fail(message)
  print("FAILED: " .. message)
  host.Quit(1)
end

local function walkThrough(found, path)
  if not found then return fail("no path through the open doorway") end
  local crossed = false
  for _, node in ipairs(path) do
    local p = node:GetPos()
    if p.x == 0 and p.y >= -48 and p.y <= 48 then crossed = true end
  end
  if not crossed then return fail("the path does not go through the doorway") end
  print(string.format("path of %d nodes through the doorway", #path))
  host.Quit(0)
end

local function openDoor()
  print("the door opens")
  buildWorld(false)
  -- The doorway and a step on either side of it, from the floor to the lintel.
  grid:Regenerate(Vector(-40, -48, -8), Vector(40, 48, 128), function(g)
    print(string.format("doorway regenerated: %d nodes", g:GetNodeTotal()))
    -- The Node value held from before is still the grid's node there (its
    -- id may have gone down, as after RemoveNode).
    local now = g:GetNode(keptAt)
    if not now or now:GetID() ~= keptNode:GetID() then
      return fail("a node far from the doorway changed")
    end
    -- The character's own node and its goal stayed in the grid.
    askForPath(walkThrough)
  end)
end

askForPath(function(found)
  if found then return fail("a path through the shut door") end
  print("no path while the door is shut: the character waits")
  openDoor()
end)
