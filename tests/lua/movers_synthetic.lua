-- The movers library on small worlds built here: a jump pad, a teleporter,
-- a lift and a door, each with a path that goes through it and one that
-- must not (the way back from a pad's or teleporter's landing, a teleporter
-- for spectators, a platform the library does not know, a door a button
-- opens).
-- args: --max-seconds 280
-- stdout: movers synthetic ok
local check = require("lib.check")
local jobs = require("lib.jobs")
require("quillmoor")
local movers = require("quillmoor.movers")
jobs.manualPolling()

local UP = Vector(0, 0, 1)

local function floor(x1, y1, x2, y2, z)
  world.AddBox(Vector(x1, y1, z - 16), Vector(x2, y2, z))
end

-- A grid seeded at the given spots on the ground, prepared, generated and
-- linked; the links Link returned.
local function build(seeds)
  local grid = nav.Create(32)
  grid:SetDiagonal(true)
  for _, s in ipairs(seeds) do grid:AddWalkableSeed(s, UP) end
  movers.Prepare(grid)
  grid:FullGeneration()
  return grid, movers.Link(grid)
end

local function node(grid, x, y, z)
  local n = grid:GetNode(Vector(x, y, z))
  check.truthy(n, string.format("a node at %d %d %d", x, y, z))
  return n
end

local function path(grid, a, b)
  return jobs.search(grid, a, b)
end

local function kinds(links)
  local count = {}
  for _, l in ipairs(links) do count[l.kind] = (count[l.kind] or 0) + 1 end
  return count
end

-- A path's nodes include one within the box.
local function passes(p, lo, hi)
  for _, n in ipairs(p) do
    local q = n:GetPos()
    if q.x >= lo.x and q.x <= hi.x and q.y >= lo.y and q.y <= hi.y and q.z >= lo.z and q.z <= hi.z then return true end
  end
  return false
end

-- 1. A jump pad on floor A (z 0) throws the player onto the high floor B
-- (z 256) across a gap; nothing else joins them. B has no seed: Prepare
-- seeds the landing.
do
  world.Clear()
  floor(-512, -256, 512, 256, 0)
  floor(1024, -256, 1984, 256, 256)
  world.AddMapEntity({classname = "trigger_push", target = "apex"}, Vector(224, -48, 0), Vector(320, 48, 16))
  world.AddMapEntity({classname = "target_position", targetname = "apex", origin = "1152 0 400"})
  -- A pad whose target is below it does not throw anyone (the game's aim
  -- has no answer).
  world.AddMapEntity({classname = "trigger_push", target = "low"}, Vector(-320, -48, 0), Vector(-224, 48, 16))
  world.AddMapEntity({classname = "target_position", targetname = "low", origin = "-1000 0 -100"})

  local mins, maxs = ents.FindByClass("trigger_push")[1]:GetBounds()
  check.eq(tostring(mins), tostring(Vector(224, -48, 0)), "a trigger's bounds")
  check.eq(tostring(maxs), tostring(Vector(320, 48, 16)), "a trigger's bounds")
  -- The launch as the game aims it: up to the target's height at the top of
  -- the flight, over the target's position.
  local v = movers.PadVelocity(mins, maxs, Vector(1152, 0, 400))
  local t = math.sqrt((400 - 8) / 400)
  check.near(v.z, 800 * t, 1e-2, "launch speed up")
  check.near(v.x, (1152 - 272) / t, 1e-2, "launch speed across")
  check.near(v.y, 0, 1e-6, "launch speed sideways")
  check.eq(movers.PadVelocity(mins, maxs, Vector(0, 0, 8)), nil, "no launch to a target at the pad's height")

  local grid, links = build({Vector(0, 0, 0)})
  check.eq(kinds(links).pad ~= nil, true, "pad links")
  check.eq(#links, #movers.NodesInTrigger(grid, mins, maxs), "one link from each node in the trigger")
  local landing
  for _, l in ipairs(links) do
    local p = l.from:GetPos()
    check.truthy(p.x >= 224 and p.x <= 320 and p.y >= -48 and p.y <= 48, "a pad link starts inside the trigger")
    check.eq(l.entity:GetModel(), ents.FindByClass("trigger_push")[1]:GetModel(), "only the working pad links")
    landing = l.to
    check.near(l.to:GetPos().z, 256, 1, "the flight lands on B")
    check.truthy(l.cost >= p:Distance(l.to:GetPos()), "a flight costs at least its straight line")
  end
  -- Where it lands: past the apex, as a thrown body goes on.
  check.truthy(landing:GetPos().x > 1152 and landing:GetPos().x < 1984, "the landing lies beyond the apex")
  local found, p = path(grid, node(grid, -448, 0, 0), node(grid, 1920, 0, 256))
  check.eq(found, true, "A to B through the pad")
  check.truthy(passes(p, Vector(224, -48, -1), Vector(320, 48, 1)), "the path crosses the pad")
  found = path(grid, node(grid, 1920, 0, 256), node(grid, -448, 0, 0))
  check.eq(found, false, "no way back from B")
end

-- 2. A teleporter on floor A sends the player to floor C; one for
-- spectators only would send them to floor D.
do
  world.Clear()
  floor(-512, -256, 512, 256, 0)
  floor(2000, -256, 2512, 256, 0)
  floor(4000, -256, 4512, 256, 0)
  world.AddMapEntity({classname = "trigger_teleport", target = "out"}, Vector(-320, -32, 0), Vector(-256, 32, 64))
  world.AddMapEntity({classname = "misc_teleporter_dest", targetname = "out", origin = "2100 0 24", angle = "0"})
  world.AddMapEntity({classname = "trigger_teleport", target = "watch", spawnflags = "1"},
                     Vector(256, -32, 0), Vector(320, 32, 64))
  world.AddMapEntity({classname = "misc_teleporter_dest", targetname = "watch", origin = "4200 0 24"})
  local grid, links = build({Vector(0, 0, 0), Vector(2400, 0, 0), Vector(4400, 0, 0)})
  check.truthy(#links > 0, "teleporter links")
  for _, l in ipairs(links) do
    check.eq(l.kind, "teleporter", "teleporter links only")
    local p = l.from:GetPos()
    check.truthy(p.x >= -320 and p.x <= -256 and p.y >= -32 and p.y <= 32, "a link starts inside the trigger")
    -- Sent out at 400 wu/s along the destination's angle, down onto C.
    check.truthy(l.to:GetPos().x >= 2100 and l.to:GetPos().x <= 2200, "the landing lies just ahead of the destination")
  end
  local found, p = path(grid, node(grid, 448, 0, 0), node(grid, 2464, 0, 0))
  check.eq(found, true, "A to C through the teleporter")
  check.truthy(passes(p, Vector(-320, -32, -1), Vector(-256, 32, 1)), "the path steps into the teleporter")
  check.eq((path(grid, node(grid, 2464, 0, 0), node(grid, 448, 0, 0))), false, "no way back from C")
  check.eq((path(grid, node(grid, 0, 0, 0), node(grid, 4448, 0, 0))), false, "the spectators' teleporter is no way")
end

-- 3. A lift between floor A (z 0) and the upper floor U (z 256); a
-- func_train beside it gives nothing, so floor W stays out of reach.
do
  world.Clear()
  floor(-512, -256, 512, 448, 0)
  floor(-512, 448, 512, 1024, 256)
  world.AddMapEntity({classname = "func_plat", height = "256"}, Vector(-64, 320, 240), Vector(64, 448, 256))
  floor(1000, -256, 1500, 256, 256)
  world.AddMapEntity({classname = "func_train"}, Vector(600, -64, 240), Vector(700, 64, 256))
  local grid, links = build({Vector(0, 0, 0), Vector(0, 800, 256), Vector(1200, 0, 256)})
  local count = kinds(links)
  check.eq(count.lift, 2, "a lift links its bottom and its top both ways")
  check.eq(#links, 2, "nothing but the lift")
  local a, b = links[1], links[2]
  check.eq(a.from, b.to, "both ways")
  check.eq(a.to, b.from, "both ways")
  local low, high = a.from, a.to
  if low:GetPos().z > high:GetPos().z then low, high = high, low end
  check.near(low:GetPos().z, 0, 1, "the bottom stop on A")
  check.near(high:GetPos().z, 256, 1, "the top stop on the lift")
  check.truthy(high:GetPos().y >= 320 and high:GetPos().y <= 448, "the top stop on the lift")
  check.eq((path(grid, node(grid, -448, -192, 0), node(grid, 448, 960, 256))), true, "A up to U")
  check.eq((path(grid, node(grid, 448, 960, 256), node(grid, -448, -192, 0))), true, "U down to A")
  check.eq((path(grid, node(grid, -448, -192, 0), node(grid, 1216, 0, 256))), false, "no lift to W")
end

-- 4. A wall splits the floor; its doorway holds a door that opens on touch.
-- A second wall's door opens only from a button: it stays shut.
do
  world.Clear()
  floor(-512, -512, 512, 512, 0)
  world.AddBox(Vector(-512, -16, 0), Vector(-48, 16, 256))
  world.AddBox(Vector(48, -16, 0), Vector(512, 16, 256))
  world.AddMapEntity({classname = "func_door"}, Vector(-48, -16, 0), Vector(48, 16, 128))
  floor(-512, 512, 512, 1024, 0)
  world.AddBox(Vector(-512, 512, 0), Vector(-48, 544, 256))
  world.AddBox(Vector(48, 512, 0), Vector(512, 544, 256))
  world.AddMapEntity({classname = "func_door", targetname = "locked"}, Vector(-48, 512, 0), Vector(48, 544, 128))
  world.AddMapEntity({classname = "func_button", target = "locked"}, Vector(300, 400, 32), Vector(316, 416, 64))
  local door, locked = ents.FindByClass("func_door")[1], ents.FindByClass("func_door")[2]
  local through = {start = Vector(0, -64, 32), endpos = Vector(0, 64, 32)}
  check.eq(util.TraceLine(through).Hit, true, "the door blocks while shut")
  check.eq(door:IsOpen(), false, "shut at first")
  local function seeded()
    local g = nav.Create(32)
    g:SetDiagonal(true)
    g:AddWalkableSeed(Vector(0, -256, 0), UP)
    g:AddWalkableSeed(Vector(0, 800, 0), UP)
    return g
  end
  -- Without the library the shut door cuts the grid in two.
  local shut = seeded()
  shut:FullGeneration()
  check.eq(shut:GetNode(Vector(0, 448, 0)), false, "no node beyond a shut door")
  local grid = seeded()
  local opened = movers.Prepare(grid)
  check.eq(#opened, 1, "one door opens for walkers")
  check.eq(opened[1], door, "the touch door")
  check.eq(door:IsOpen(), true, "open while generating")
  check.eq(locked:IsOpen(), false, "the button's door stays shut")
  check.eq(util.TraceLine(through).Hit, false, "the open door lets traces through")
  grid:FullGeneration()
  local links = movers.Link(grid)
  check.eq(#links, 0, "a door makes no links")
  check.eq(door:IsOpen(), false, "shut again after Link")
  check.eq(util.TraceLine(through).Hit, true, "the door blocks again")
  local found, p = path(grid, node(grid, 0, -448, 0), node(grid, 0, 448, 0))
  check.eq(found, true, "through the doorway")
  check.truthy(passes(p, Vector(-48, -16, -1), Vector(48, 16, 1)), "the path goes through the door")
  check.eq((path(grid, node(grid, 0, 448, 0), node(grid, 0, 960, 0))), false, "not through the button's door")
end

-- 5. The entity calls on bad input and on point entities.
do
  local dest = ents.FindByClass("func_button")[1]
  check.raises(function() dest:Fire(5) end, "bad argument #1 to 'Fire' (string expected, got number)")
  check.raises(function() ents.FindByName(nil) end, "bad argument #1 to 'FindByName'")
  check.raises(function() movers.Prepare(nil) end, "movers.Prepare: a Nav expected, got nil")
  check.raises(function() movers.Link({}) end, "movers.Link: a Nav expected, got table")
  world.AddMapEntity({classname = "info_null", targetname = "here", origin = "1 2 3"})
  local here = ents.FindByName("here")[1]
  check.eq(tostring(here:GetPos()), tostring(Vector(1, 2, 3)), "a point entity's origin")
  check.eq(here:GetBounds(), nil, "a point entity has no bounds")
  here:Fire("Open")  -- nothing to open
  check.eq(here:IsOpen(), false, "a point entity never opens")
  check.eq(#ents.FindByName("nobody"), 0, "no entity of that name")
  check.raises(function() world.AddMapEntity({target = "x"}) end, "classname")
  check.raises(function() world.AddMapEntity({classname = "func_door"}, Vector(0 / 0, 0, 0), Vector(1, 1, 1)) end,
               "not finite")
  -- Open and Close twice over are once.
  local door = ents.FindByClass("func_door")[1]
  door:Fire("Open")
  door:Fire("Open")
  check.eq(door:IsOpen(), true, "open")
  door:Fire("Close")
  door:Fire("Close")
  check.eq(door:IsOpen(), false, "shut")
  door:Fire("Lock")  -- an input a door does not know does nothing
  check.eq(door:IsOpen(), false, "still shut")
end

print("movers synthetic ok")
host.Quit(0)
