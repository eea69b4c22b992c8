-- quillmoor.movers: the links a player uses that generation cannot see, from
-- the map's own entities.
--
--   local movers = require("quillmoor.movers")
--   movers.Prepare(grid)          -- before generating: doors stand open
--   grid:Generate(function(g)
--     local links = movers.Link(g) -- after: doors shut again, links added
--   end)
--
-- Jump pads (trigger_push), teleporters (trigger_teleport), lifts
-- (func_plat) and bobbing platforms (func_bobbing) become one-way links
-- between nodes (Node:AddLink); doors (func_door) a player opens by walking
-- up to them are passable while the grid is generated; with
-- movers.Link(grid, {jumps = true}) running jumps across gaps and over lips
-- become one-way links too. The flights are
-- followed with player-sized box traces through the grid's mask, under the
-- game's gravity. Everything here uses only what a script in the game has:
-- entities and their key values, a brush entity's bounds, Fire("Open") and
-- Fire("Close"), and hull traces.
local movers = {}

movers.GRAVITY = 800
-- The player's box around its origin, which stands this far above its feet.
movers.PLAYER_MINS = Vector(-15, -15, -24)
movers.PLAYER_MAXS = Vector(15, 15, 32)
movers.FEET = 24
movers.DOOR_CLASSES = {func_door = true, func_door_rotating = true}
-- Triggers a player sets off by walking into them.
movers.WALK_TRIGGERS = {trigger_multiple = true, trigger_once = true}

local FLIGHT_STEP = 1 / 40    -- s between two box traces of a flight
local FLIGHT_TIME = 8         -- s after which a flight that never lands is given up
local STEP = 18               -- wu a player steps up without jumping

local prepared = setmetatable({}, {__mode = "k"})
local seedAt  -- below

local function num(value, default)
  return tonumber(value or "") or default
end

local function spawnflags(e) return math.floor(num(e:GetKeyValue("spawnflags"), 0)) end

local function byName(name)
  if not name or name == "" then return nil end
  return ents.FindByName(name)[1]
end

-- Every entity's targetname as set off by a walk-in trigger.
local function walkTargets()
  local names = {}
  for _, e in ipairs(ents.GetAll()) do
    local target = e:GetKeyValue("target")
    if target and movers.WALK_TRIGGERS[e:GetClass()] then names[target] = true end
  end
  return names
end

-- The doors that stand open for a player who walks up to them: those that
-- start open, those without a name and without health (they open on touch),
-- and those a walk-in trigger opens. A door of a team moves with its team,
-- whose first member decides the touch rule.
function movers.Doors()
  local walk = walkTargets()
  local teams, doors, opens = {}, {}, {}
  for _, e in ipairs(ents.GetAll()) do
    if movers.DOOR_CLASSES[e:GetClass()] and e:GetBounds() then
      doors[#doors + 1] = e
      local team = e:GetKeyValue("team")
      local name = e:GetKeyValue("targetname")
      local touch = (name == nil or name == "") and num(e:GetKeyValue("health"), 0) == 0
      local open = spawnflags(e) % 2 == 1 or (name ~= nil and walk[name] == true)
      if team and team ~= "" then
        local t = teams[team]
        if not t then
          t = {open = touch}  -- the first member is the team's master
          teams[team] = t
        end
        t.open = t.open or open
      end
      opens[e] = touch or open
    end
  end
  local list = {}
  for _, e in ipairs(doors) do
    local team = e:GetKeyValue("team")
    if opens[e] or (team and teams[team] and teams[team].open) then list[#list + 1] = e end
  end
  return list
end

--- Before generating: opens the doors (see movers.Doors) for the grid's
--- traces. Returns the doors opened.
function movers.Prepare(nav)
  if type(nav) ~= "userdata" then error("movers.Prepare: a Nav expected, got " .. type(nav), 2) end
  local opened = prepared[nav] or {}
  for _, door in ipairs(movers.Doors()) do
    if not door:IsOpen() then
      door:Fire("Open")
      opened[#opened + 1] = door
    end
  end
  prepared[nav] = opened
  -- Places only a mover reaches have no walk from a spawn point to them:
  -- each landing and each stop of a lift seeds the grid too.
  for _, spot in ipairs(movers.Landings(nav)) do seedAt(nav, spot) end
  return opened
end

--- Shuts the doors Prepare opened for this grid (Link does it too).
function movers.Restore(nav)
  for _, door in ipairs(prepared[nav] or {}) do door:Fire("Close") end
  prepared[nav] = nil
end

local function hull(nav, from, to)
  return util.TraceHull{start = from, endpos = to, mins = movers.PLAYER_MINS, maxs = movers.PLAYER_MAXS,
                        mask = nav:GetMask()}
end

--- The launch velocity of a jump pad, as the game aims it: from the middle
--- of the trigger, up to the target's height exactly at the top of the
--- flight and over the target's position. nil for a target not above.
function movers.PadVelocity(mins, maxs, target)
  local origin = (mins + maxs) * 0.5
  local height = target.z - origin.z
  if not (height > 0) then return nil end
  local time = math.sqrt(height / (0.5 * movers.GRAVITY))
  local dx, dy = target.x - origin.x, target.y - origin.y
  local dist = math.sqrt(dx * dx + dy * dy)
  local speed = dist > 0 and dist / time or 0
  local ux, uy = 0, 0
  if dist > 0 then ux, uy = dx / dist, dy / dist end
  return Vector(ux * speed, uy * speed, time * movers.GRAVITY)
end

local function clip(v, n)
  local into = v:Dot(n) * 1.001
  return v - n * into
end

local function overlaps(lo1, hi1, lo2, hi2)
  return lo1.x <= hi2.x and hi1.x >= lo2.x and lo1.y <= hi2.y and hi1.y >= lo2.y and lo1.z <= hi2.z and hi1.z >= lo2.z
end

local function forward(angles, angle)
  local yaw, pitch = num(angle, 0), 0
  if angles then
    local p, y = angles:match("^%s*(%S+)%s+(%S+)")
    pitch, yaw = num(p, 0), num(y, yaw)
  end
  local cp = math.cos(math.rad(pitch))
  return Vector(cp * math.cos(math.rad(yaw)), cp * math.sin(math.rad(yaw)), -math.sin(math.rad(pitch)))
end

movers.TELEPORT_SPEED = 400  -- the game sends a player out of a teleporter at this speed
movers.DEADLY_DAMAGE = 100   -- a trigger_hurt doing this much a touch kills

--- The triggers a flight can meet, each {kind = "push" | "teleport" |
--- "hurt", entity =, mins =, maxs =} with, for a pad, `velocity`, and for a
--- teleporter, `origin` and `velocity` of the player it sends out. Pads
--- without a target above them, teleporters without a destination or for
--- spectators only (spawn flag 1), and triggers that start off or do not
--- kill are left out.
function movers.Triggers()
  local list = {}
  for _, e in ipairs(ents.FindByClass("trigger_push")) do
    local mins, maxs = e:GetBounds()
    local target = byName(e:GetKeyValue("target"))
    local velocity = mins and target and movers.PadVelocity(mins, maxs, target:GetPos())
    if velocity then list[#list + 1] = {kind = "push", entity = e, mins = mins, maxs = maxs, velocity = velocity} end
  end
  for _, e in ipairs(ents.FindByClass("trigger_teleport")) do
    local mins, maxs = e:GetBounds()
    local dest = byName(e:GetKeyValue("target"))
    if mins and dest and spawnflags(e) % 2 == 0 then
      list[#list + 1] = {kind = "teleport", entity = e, mins = mins, maxs = maxs,
                         origin = dest:GetPos() + Vector(0, 0, 1),
                         velocity = forward(dest:GetKeyValue("angles"), dest:GetKeyValue("angle")) * movers.TELEPORT_SPEED}
    end
  end
  for _, e in ipairs(ents.FindByClass("trigger_hurt")) do
    local mins, maxs = e:GetBounds()
    if mins and spawnflags(e) % 2 == 0 and num(e:GetKeyValue("dmg"), 5) >= movers.DEADLY_DAMAGE then
      list[#list + 1] = {kind = "hurt", entity = e, mins = mins, maxs = maxs}
    end
  end
  return list
end

local MAX_HOPS = 4  -- pads and teleporters one flight may pass through
movers.AIR_SPEED = 320  -- how fast a player steers in the air, and up to what speed (wu/s, per s)

-- The first trigger the player's box at `p` touches.
local function touching(triggers, p)
  local lo, hi = p + movers.PLAYER_MINS, p + movers.PLAYER_MAXS
  for _, trig in ipairs(triggers) do
    if overlaps(lo, hi, trig.mins, trig.maxs) then return trig end
  end
  return nil
end

--- Follows a flight of the player's box from `origin` (FEET above the feet)
--- with `velocity` until it lands on ground a player stands on, as the game
--- moves a player: gravity, sliding along walls, a pad's velocity given
--- again at every step the box touches the pad (so a pad in front of a
--- ledge lifts a player up the wall and over), a teleporter sending it on
--- from its destination, a deadly trigger ending it. With `wish` (a
--- horizontal unit vector) the player steers that way in the air, as the
--- game lets a player speed up along a direction up to AIR_SPEED. `from`
--- (a trigger of movers.Triggers) is where it starts; coming back into a
--- trigger after leaving it counts as a new one. Returns the landing origin
--- and the length flown, or nil when the flight never lands safely (out of
--- the world, stuck, killed, or sent round in a loop). `step` is the time
--- between two traces (by default 1/40 s).
local function flight(nav, origin, velocity, triggers, from, wish, step, lowest)
  triggers = triggers or {}
  step = step or FLIGHT_STEP
  local p, v, flown = origin, velocity, 0
  local g = movers.GRAVITY
  local t, hops = 0, 0
  local inside = from
  while t < FLIGHT_TIME do
    local dt = step
    local trig = touching(triggers, p)
    if trig then
      if trig.kind == "hurt" then return nil end
      if trig ~= inside then
        hops = hops + 1
        if hops > MAX_HOPS then return nil end
        inside = trig
      end
      if trig.kind == "push" then
        v = trig.velocity
      else
        p, v = trig.origin, trig.velocity
      end
    else
      inside = nil
      if wish then
        local add = movers.AIR_SPEED - (v.x * wish.x + v.y * wish.y)
        if add > 0 then
          local a = math.min(add, movers.AIR_SPEED * dt)
          v = Vector(v.x + wish.x * a, v.y + wish.y * a, v.z)
        end
      end
    end
    -- Half the step's gravity before the move and half after, and up to
    -- four slides along what the box meets within the step.
    v = Vector(v.x, v.y, v.z - 0.5 * g * dt)
    local left, planes = dt, {}
    for _ = 1, 4 do
      local tr = hull(nav, p, p + v * left)
      if tr.StartSolid then return nil end
      flown = flown + p:Distance(tr.HitPos)
      p = tr.HitPos
      if not tr.Hit then break end
      local n = tr.HitNormal
      -- Down on ground, unless a trigger there takes the player on.
      if n.z >= 0.7 and not touching(triggers, p) then return p, flown end
      left = left * (1 - tr.Fraction)
      v = clip(v, n)
      for _, m in ipairs(planes) do
        if v:Dot(m) < 0 then v = clip(v, m) end
      end
      planes[#planes + 1] = n
    end
    v = Vector(v.x, v.y, v.z - 0.5 * g * dt)
    t = t + dt
    if lowest and p.z < lowest then return nil end
  end
  return nil
end

function movers.Fly(nav, origin, velocity, triggers, from, wish, step)
  return flight(nav, origin, velocity, triggers, from, wish, step)
end

-- Nodes a player standing on them would have in a box: the node lies
-- within the box's x and y (or within `grow` of them) and the player's
-- height overlaps the box's.
local function nodesInBox(nav, mins, maxs, grow)
  grow = grow or 0
  local c = (mins + maxs) * 0.5
  local radius = (maxs - mins):Length() * 0.5 + grow + 64
  local found = {}
  for _, node in ipairs(nav:GetNearestNodes(c, radius)) do
    local p = node:GetPos()
    if p.x >= mins.x - grow and p.x <= maxs.x + grow and p.y >= mins.y - grow and p.y <= maxs.y + grow and
       p.z + movers.FEET + movers.PLAYER_MAXS.z >= mins.z and p.z <= maxs.z then
      found[#found + 1] = node
    end
  end
  table.sort(found, function(a, b) return a:GetID() < b:GetID() end)
  return found
end

--- Whether a player fits standing on a node: its box, lifted a step off the
--- ground, is clear.
function movers.Fits(nav, pos)
  local origin = pos + Vector(0, 0, movers.FEET + STEP)
  return not hull(nav, origin, origin - Vector(0, 0, STEP - 1)).StartSolid
end

local function fitting(nav, nodes)
  local list = {}
  for _, node in ipairs(nodes) do
    if not node:IsDisabled() and movers.Fits(nav, node:GetPos()) then list[#list + 1] = node end
  end
  return list
end

--- The nodes from which a player standing on them touches a trigger's box:
--- the node inside its x and y, the player's height overlapping its own,
--- and the player fitting there (movers.Fits).
--- When no node lies inside (a trigger thinner than the grid), the nodes
--- whose player box reaches into it.
function movers.NodesInTrigger(nav, mins, maxs)
  local inside = fitting(nav, nodesInBox(nav, mins, maxs, 0))
  if #inside == 0 then inside = fitting(nav, nodesInBox(nav, mins, maxs, -movers.PLAYER_MINS.x)) end
  return inside
end

-- The node nearest to where a player's feet come down, within reach.
local function nodeAt(nav, feet, reach)
  local best, bestD
  for _, node in ipairs(nav:GetNearestNodes(feet, reach)) do
    local p = node:GetPos()
    local dz = math.abs(p.z - feet.z)
    if dz <= STEP + 8 and not node:IsDisabled() and movers.Fits(nav, p) then
      local d = p:Distance(feet)
      if not bestD or d < bestD or (d == bestD and node:GetID() < best:GetID()) then best, bestD = node, d end
    end
  end
  return best
end

local function addLink(list, kind, from, to, cost, entity)
  if from == to then return end
  from:AddLink(to, cost)
  local link = {from = from, to = to, kind = kind, cost = cost, entity = entity}
  list[#list + 1] = link
  return link
end

-- Where a player stands on a pad: on the floor below the trigger's middle.
local function padStart(nav, trig)
  local c = (trig.mins + trig.maxs) * 0.5
  local top = Vector(c.x, c.y, trig.maxs.z + movers.FEET)
  local down = hull(nav, top, Vector(c.x, c.y, trig.mins.z - 64))
  if down.Hit and not down.StartSolid then return down.HitPos + Vector(0, 0, 1) end
  return c
end

-- The ways a player may steer through a flight: not at all, and on along
-- the throw; a pad that throws straight up (less than a grid step across)
-- lets a player steer any of eight ways.
local function steering(nav, velocity)
  local ways = {false}
  local across = math.sqrt(velocity.x * velocity.x + velocity.y * velocity.y)
  if across > 1 then
    ways[#ways + 1] = Vector(velocity.x / across, velocity.y / across, 0)
  end
  local up = velocity.z > 0 and velocity.z / movers.GRAVITY or 0  -- s to the top
  if across * up < nav:GetGridSize() then
    for k = 0, 7 do
      local a = k * math.pi / 4
      ways[#ways + 1] = Vector(math.cos(a), math.sin(a), 0)
    end
  end
  return ways
end

-- Where each pad and teleporter puts a player down, each way a player may
-- steer: {trigger, land, flown, wish}.
local function flights(nav, triggers)
  local list = {}
  for _, trig in ipairs(triggers) do
    local origin, from = nil, nil
    if trig.kind == "push" then
      origin, from = padStart(nav, trig), trig
    elseif trig.kind == "teleport" then
      origin = trig.origin
    end
    if origin then
      for _, wish in ipairs(steering(nav, trig.velocity)) do
        local land, flown = movers.Fly(nav, origin, trig.velocity, triggers, from, wish or nil)
        if land then list[#list + 1] = {trigger = trig, land = land, flown = flown, wish = wish or nil} end
      end
    end
  end
  return list
end

local function linkFlights(nav, links, triggers)
  local reach = 2 * nav:GetGridSize()
  local done = {}
  for _, flight in ipairs(flights(nav, triggers)) do
    local trig = flight.trigger
    local to = nodeAt(nav, flight.land - Vector(0, 0, movers.FEET), reach)
    local key = to and (trig.entity:EntIndex() .. ">" .. to:GetID())
    local sources = (to and not done[key]) and movers.NodesInTrigger(nav, trig.mins, trig.maxs) or {}
    if key then done[key] = true end
    -- A pad that lets the player down inside itself (straight up and back)
    -- leads nowhere.
    for _, from in ipairs(sources) do
      if from == to then
        sources = {}
        break
      end
    end
    for _, from in ipairs(sources) do
      local link
      if trig.kind == "push" then
        link = addLink(links, "pad", from, to, math.max(flight.flown, from:GetPos():Distance(to:GetPos())), trig.entity)
      else
        link = addLink(links, "teleporter", from, to, nil, trig.entity)
      end
      if link then link.wish = flight.wish end
    end
  end
end

-- Where riders board and leave a platform whose top lies at `top` and whose
-- box is shifted by `offset`: the nodes at that top within the footprint,
-- else within a grid step of it. The one nearest the middle stands for them.
local function riderNode(nav, mins, maxs, offset, exclude)
  local lo, hi = mins + offset, maxs + offset
  local top = hi.z
  local centre = Vector((lo.x + hi.x) * 0.5, (lo.y + hi.y) * 0.5, top)
  local G = nav:GetGridSize()
  for _, grow in ipairs({0, G}) do
    local best, bestD
    for _, node in ipairs(nodesInBox(nav, Vector(lo.x, lo.y, top - 32), Vector(hi.x, hi.y, top + STEP), grow)) do
      local p = node:GetPos()
      if p.z >= top - 32 and p.z <= top + STEP and not node:IsDisabled() and not (exclude and exclude[node:GetID()]) then
        local d = p:Distance(centre)
        if not bestD or d < bestD then best, bestD = node, d end
      end
    end
    if best then return best end
  end
  return nil
end

-- Lifts and bobbing platforms, each {entity, mins, maxs, offsets}: where
-- its box stands at each stop, as shifts of the box the map holds.
local function lifts()
  local list = {}
  for _, e in ipairs(ents.FindByClass("func_plat")) do
    local mins, maxs = e:GetBounds()
    if mins then
      -- The map holds a lift at the top of its travel; it rests at the
      -- bottom, "height" (or its own height less "lip") further down.
      local height = num(e:GetKeyValue("height"), (maxs.z - mins.z) - num(e:GetKeyValue("lip"), 8))
      if height > 0 then
        list[#list + 1] = {entity = e, mins = mins, maxs = maxs, offsets = {Vector(0, 0, 0), Vector(0, 0, -height)}}
      end
    end
  end
  -- A door that opens up or down ("angle" -1 or -2) is a lift too when it
  -- travels further than a step: by its height less "lip" (which maps set
  -- below zero for a long ride). It goes when opened and comes back by
  -- itself, so it only carries a player the way it opens.
  local classes = {}
  for class in pairs(movers.DOOR_CLASSES) do classes[#classes + 1] = class end
  table.sort(classes)
  for _, class in ipairs(classes) do
    for _, e in ipairs(ents.FindByClass(class)) do
      local mins, maxs = e:GetBounds()
      local angle = num(e:GetKeyValue("angle"), 0)
      if mins and (angle == -1 or angle == -2) then
        local travel = (maxs.z - mins.z) - num(e:GetKeyValue("lip"), 8)
        if travel > STEP then
          local offset = Vector(0, 0, angle == -1 and travel or -travel)
          list[#list + 1] = {entity = e, mins = mins, maxs = maxs, offsets = {Vector(0, 0, 0), offset}, oneWay = true}
        end
      end
    end
  end
  for _, e in ipairs(ents.FindByClass("func_bobbing")) do
    -- The map holds it in the middle of its swing of "height" either way,
    -- along z, or x (spawn flag 1) or y (spawn flag 2).
    local mins, maxs = e:GetBounds()
    local h = num(e:GetKeyValue("height"), 32)
    local flags = spawnflags(e)
    local axis = (flags % 2 == 1) and Vector(1, 0, 0) or (math.floor(flags / 2) % 2 == 1) and Vector(0, 1, 0)
                 or Vector(0, 0, 1)
    if mins and h > 0 then
      list[#list + 1] = {entity = e, mins = mins, maxs = maxs, offsets = {Vector(0, 0, 0), axis * h, axis * -h}}
    end
  end
  return list
end

local function linkLifts(nav, links)
  for _, lift in ipairs(lifts()) do
    local stops, seen = {}, {}
    for _, offset in ipairs(lift.offsets) do
      local node = riderNode(nav, lift.mins, lift.maxs, offset, seen)
      if node then
        seen[node:GetID()] = true
        stops[#stops + 1] = node
      end
    end
    -- A rider goes from any stop to any other: both ways.
    for i = 1, #stops do
      for j = 1, #stops do
        if i ~= j and not (lift.oneWay and i > j) then addLink(links, "lift", stops[i], stops[j], nil, lift.entity) end
      end
    end
  end
end

-- The middle of the top of each lift at each stop.
local function liftStops()
  local spots = {}
  for _, lift in ipairs(lifts()) do
    for _, offset in ipairs(lift.offsets) do
      local lo, hi = lift.mins + offset, lift.maxs + offset
      spots[#spots + 1] = Vector((lo.x + hi.x) * 0.5, (lo.y + hi.y) * 0.5, hi.z)
    end
  end
  return spots
end

-- A seed on the ground at the grid point nearest a spot where the feet
-- come down (generation snaps seeds to the grid and keeps their height).
seedAt = function(nav, feet)
  local G = nav:GetGridSize()
  local function snap(c)
    local q = c / G
    return (q >= 0 and math.floor(q + 0.5) or -math.floor(-q + 0.5)) * G
  end
  local x, y = snap(feet.x), snap(feet.y)
  local tr = util.TraceLine{start = Vector(x, y, feet.z + STEP), endpos = Vector(x, y, feet.z - 64), mask = nav:GetMask()}
  if tr.Hit and not tr.StartSolid and tr.HitNormal.z >= 0.7 then
    nav:AddWalkableSeed(tr.HitPos, tr.HitNormal)
  end
end

--- Where the feet of a player come down from each pad and teleporter, and
--- where a lift's or a bobbing platform's riders stand at each stop.
function movers.Landings(nav)
  local spots = {}
  local triggers = movers.Triggers()
  for _, flight in ipairs(flights(nav, triggers)) do
    spots[#spots + 1] = flight.land - Vector(0, 0, movers.FEET)
  end
  for _, stop in ipairs(liftStops()) do spots[#spots + 1] = stop end
  return spots
end

movers.RUN_SPEED = 320      -- wu/s a player runs at
movers.JUMP_SPEED = 270     -- wu/s up a jump starts with
movers.JUMP_SEARCH = 256    -- nodes a walk from the take-off looks through before a jump counts as a shortcut
-- The grid's directions 0..7 (nav.NORTH ... nav.SOUTHWEST) as angles from +x
-- in degrees, and the directions in turn round the compass from +x.
local DIRECTION_ANGLE = {90, 270, 0, 180, 45, 135, 315, 225}
local COMPASS = {2, 4, 0, 5, 3, 7, 1, 6}

-- The node IDs a walk over slots and links from `start` gets to, looking
-- at no more than `limit` nodes.
local function nearby(start, limit)
  local seen, queue, head = {[start:GetID()] = true}, {start}, 1
  while head <= #queue and #queue < limit do
    local node = queue[head]
    head = head + 1
    local nexts = {}
    for _, n in pairs(node:GetConnections()) do nexts[#nexts + 1] = n end
    for _, l in ipairs(node:GetLinks()) do nexts[#nexts + 1] = l.node end
    for _, n in ipairs(nexts) do
      if not seen[n:GetID()] then
        seen[n:GetID()] = true
        queue[#queue + 1] = n
      end
    end
  end
  return seen
end

-- Running jumps across gaps and over lips: from each node, each way whose
-- slot is empty or holds a neighbour higher or lower than a player steps
-- (a lip, a drop; and the
-- ways half-way between such a way and the next), the
-- flight of a player who runs that way at RUN_SPEED and jumps, steering on
-- that way, followed with box traces as any other. Where it comes down on
-- a node no more than the grid's drop limit below the take-off, that a
-- short walk from the take-off does not reach, the node links to it.
local function linkJumps(nav, links, triggers)
  local range = 2 * nav:GetGridSize()
  local maxDrop = nav:GetMaxDrop()
  local step = nav:GetGridSize()
  for _, node in ipairs(nav:GetNodes()) do
    local p = node:GetPos()
    local slots, open, ways = node:GetConnections(), {}, {}
    for k, dir in ipairs(COMPASS) do
      local n = slots[dir]
      open[k] = not n or math.abs(n:GetPos().z - p.z) > STEP
    end
    -- Each open way, and the ways half-way (22.5 degrees) to the next
    -- direction round the compass on either side of it: a gap is rarely
    -- square to the grid.
    for k = 1, 8 do
      if open[k] then ways[#ways + 1] = DIRECTION_ANGLE[COMPASS[k] + 1] end
      if open[k] or open[k % 8 + 1] then ways[#ways + 1] = DIRECTION_ANGLE[COMPASS[k] + 1] + 22.5 end
    end
    if #ways > 0 and not node:IsDisabled() and movers.Fits(nav, p) then
      local around
      for _, angle in ipairs(ways) do
        do
          local way = Vector(math.cos(math.rad(angle)), math.sin(math.rad(angle)), 0)
          local v = Vector(way.x * movers.RUN_SPEED, way.y * movers.RUN_SPEED, movers.JUMP_SPEED)
          -- Below the drop limit (and a step more) it lands on no node that counts.
          local lowest = p.z + movers.FEET - maxDrop - STEP
          local land = flight(nav, p + Vector(0, 0, movers.FEET + 1), v, triggers, nil, way, nil, lowest)
          local to = land and nodeAt(nav, land - Vector(0, 0, movers.FEET), range)
          if to and to ~= node and to:GetPos().z >= p.z - maxDrop and
             math.sqrt((to:GetPos().x - p.x) ^ 2 + (to:GetPos().y - p.y) ^ 2) > 1.5 * step then
            around = around or nearby(node, movers.JUMP_SEARCH)
            -- A jump that only lands there at one fineness of the flight
            -- (grazing an edge) is not one to rely on: followed in steps a
            -- quarter as long, it must come down at the same node.
            if not around[to:GetID()] then
              local again = flight(nav, p + Vector(0, 0, movers.FEET + 1), v, triggers, nil, way, FLIGHT_STEP / 4, lowest)
              if not again or nodeAt(nav, again - Vector(0, 0, movers.FEET), range) ~= to then to = nil end
            end
            if to and not around[to:GetID()] then
              local link = addLink(links, "jump", node, to, nil, nil)
              if link then
                link.wish = way
                link.velocity = v
                around[to:GetID()] = true
              end
            end
          end
        end
      end
    end
  end
end

--- After generating: shuts the doors Prepare opened and adds the links of
--- jump pads, teleporters, lifts and bobbing platforms, and with
--- options.jumps the running jumps. Returns the links added, each
--- {from = Node, to = Node, kind = "pad" | "teleporter" | "lift" | "jump",
--- cost = number or nil (the straight-line default), entity = the entity it
--- comes from (nil for a jump), wish = the way a player steers in the air to
--- get there (a horizontal unit Vector, or nil for not at all)}; a jump also
--- has the take-off `velocity`.
function movers.Link(nav, options)
  if type(nav) ~= "userdata" then error("movers.Link: a Nav expected, got " .. type(nav), 2) end
  if options ~= nil and type(options) ~= "table" then
    error("movers.Link: the options must be a table, got " .. type(options), 2)
  end
  -- The flights are followed with the doors still open, as generation saw
  -- them: a door that opens for a player opens for one who flies at it.
  local links = {}
  local triggers = movers.Triggers()
  linkFlights(nav, links, triggers)
  linkLifts(nav, links)
  if options and options.jumps then linkJumps(nav, links, triggers) end
  movers.Restore(nav)
  return links
end

return movers
