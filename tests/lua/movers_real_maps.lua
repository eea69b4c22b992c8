-- The movers library on real maps. On wrackdm17 a spawn point reaches
-- another only through a jump pad, on oa_dm4 only through a teleporter. On
-- every map with pads or teleporters, 20 of their links picked at random
-- are checked with traces: the link starts where a player standing on the
-- node touches the trigger, a player fits there, and a flight followed here
-- step by step, finer than the library's, comes down at the linked node.
-- args: --max-seconds 880
-- stdout: movers real maps ok
local check = require("lib.check")
local jobs = require("lib.jobs")
require("quillmoor")
local movers = require("quillmoor.movers")
jobs.manualPolling()

local ARCHIVE = "/usr/share/games/openarena/baseoa/pak1-maps.pk3"
local MINS, MAXS = Vector(-15, -15, -24), Vector(15, 15, 32)

local function load(name)
  local ok, err = world.Load(ARCHIVE .. ":maps/" .. name .. ".bsp")
  check.truthy(ok, "load " .. name .. ": " .. tostring(err))
end

local function spawnFloors()
  local floors = {}
  for _, class in ipairs({"info_player_deathmatch", "info_player_start"}) do
    for _, e in ipairs(ents.FindByClass(class)) do
      local p = e:GetPos()
      local tr = util.TraceLine{start = p, endpos = p - Vector(0, 0, 256)}
      if tr.Hit and not tr.StartSolid then floors[#floors + 1] = tr end
    end
  end
  return floors
end

local function build(options)
  local grid = nav.Create(32)
  grid:SetDiagonal(true)
  for _, tr in ipairs(spawnFloors()) do grid:AddWalkableSeed(tr.HitPos, tr.HitNormal) end
  grid:SetMaxDrop(512)
  grid:SetMaxJump(48)
  movers.Prepare(grid)
  grid:FullGeneration()
  return grid, movers.Link(grid, options)
end

-- The first ordered spawn pair a path joins with every link and not once
-- the links of `kind` are gone; its path had one of them.
local function onlyThrough(grid, links, kind)
  local ends = {}
  for i, tr in ipairs(spawnFloors()) do ends[i] = grid:GetClosestNode(tr.HitPos) end
  local joined = {}
  for i = 1, #ends do
    for j = 1, #ends do
      if i ~= j then
        local found, path = jobs.search(grid, ends[i], ends[j])
        if found then joined[#joined + 1] = {i, j, path} end
      end
    end
  end
  local isKind = {}
  for _, l in ipairs(links) do
    if l.kind == kind then isKind[l.from:GetID() .. ">" .. l.to:GetID()] = true end
  end
  local usesKind = {}
  for k, pair in ipairs(joined) do
    local p = pair[3]
    for s = 2, #p do
      if isKind[p[s - 1]:GetID() .. ">" .. p[s]:GetID()] then usesKind[k] = true end
    end
  end
  for _, l in ipairs(links) do
    if l.kind == kind then check.eq(l.from:RemoveLink(l.to), true, "remove a " .. kind .. " link") end
  end
  local count = 0
  for k, pair in ipairs(joined) do
    if not jobs.search(grid, ends[pair[1]], ends[pair[2]]) then
      check.truthy(usesKind[k], "a pair cut off without " .. kind .. "s went through one")
      count = count + 1
    end
  end
  return count, #joined
end

-- A literal flight: the player's box moved in steps of 1/200 s under
-- gravity 800, given a pad's velocity at every step it touches one, sent on
-- from a teleporter's destination, sliding along what it meets, steering
-- toward `wish` up to 320 wu/s, until it comes down on ground a player
-- stands on that no trigger takes it on from. The landing origin, or nil.
local function fly(grid, origin, velocity, triggers, from, wish)
  local p, v, inside = origin, velocity, from
  local hops = 0
  local function touching(at)
    local lo, hi = at + MINS, at + MAXS
    for _, t in ipairs(triggers) do
      if lo.x <= t.maxs.x and hi.x >= t.mins.x and lo.y <= t.maxs.y and hi.y >= t.mins.y and
         lo.z <= t.maxs.z and hi.z >= t.mins.z then return t end
    end
  end
  local dt = 1 / 200
  for _ = 1, 200 * 8 do
    local met = touching(p)
    if met then
      if met.kind == "hurt" then return nil end
      if met ~= inside then
        hops = hops + 1
        if hops > 4 then return nil end
        inside = met
      end
      if met.kind == "push" then v = met.velocity else p, v = met.origin, met.velocity end
    else
      inside = nil
      if wish then
        local add = 320 - (v.x * wish.x + v.y * wish.y)
        if add > 0 then v = v + wish * math.min(add, 320 * dt) end
      end
    end
    v = v - Vector(0, 0, 400 * dt)
    local left, planes = dt, {}
    for _ = 1, 4 do
      local tr = util.TraceHull{start = p, endpos = p + v * left, mins = MINS, maxs = MAXS, mask = grid:GetMask()}
      if tr.StartSolid then return nil end
      p = tr.HitPos
      if not tr.Hit then break end
      if tr.HitNormal.z >= 0.7 and not touching(p) then return p end
      left = left * (1 - tr.Fraction)
      planes[#planes + 1] = tr.HitNormal
      for _, n in ipairs(planes) do
        local into = v:Dot(n)
        if into < 0 then v = v - n * into * 1.001 end
      end
    end
    v = v - Vector(0, 0, 400 * dt)
  end
  return nil
end

local function checkLinks(name, grid, links, random)
  local triggers = movers.Triggers()
  local byEntity = {}
  for _, t in ipairs(triggers) do byEntity[t.entity:EntIndex()] = t end
  local pool = {}
  for _, l in ipairs(links) do
    if l.kind == "pad" or l.kind == "teleporter" then pool[#pool + 1] = l end
  end
  check.truthy(#pool > 0, name .. ": pad or teleporter links")
  local G = grid:GetGridSize()
  for _ = 1, 20 do
    local l = pool[random(#pool)]
    local t = byEntity[l.entity:EntIndex()]
    check.truthy(t, name .. ": the link's trigger works")
    local from, to = l.from:GetPos(), l.to:GetPos()
    -- A player standing on the start node touches the trigger.
    local lo, hi = from + Vector(-15, -15, 0), from + Vector(15, 15, 56)
    check.truthy(lo.x <= t.maxs.x and hi.x >= t.mins.x and lo.y <= t.maxs.y and hi.y >= t.mins.y and
                 lo.z <= t.maxs.z and hi.z >= t.mins.z, name .. ": a link starts inside its trigger")
    -- A player fits standing on both nodes.
    for _, at in ipairs({from, to}) do
      local stand = util.TraceHull{start = at + Vector(0, 0, 24 + 18), endpos = at + Vector(0, 0, 24 + 1),
                                   mins = MINS, maxs = MAXS, mask = grid:GetMask()}
      check.eq(stand.StartSolid, false, name .. ": a player fits at " .. tostring(at))
    end
    -- The flight, followed here, comes down near the linked node.
    local land
    if t.kind == "push" then
      local c = (t.mins + t.maxs) * 0.5
      local down = util.TraceHull{start = Vector(c.x, c.y, t.maxs.z + 24), endpos = Vector(c.x, c.y, t.mins.z - 64),
                                  mins = MINS, maxs = MAXS, mask = grid:GetMask()}
      land = fly(grid, down.HitPos + Vector(0, 0, 1), t.velocity, triggers, t, l.wish)
    else
      land = fly(grid, t.origin, t.velocity, triggers, nil, l.wish)
    end
    check.truthy(land, name .. ": the flight of " .. l.entity:GetModel() .. " lands")
    local feet = land - Vector(0, 0, 24)
    check.truthy(feet:Distance(to) <= 2 * G + 16, string.format("%s: %s lands at %s, %.0f wu from the linked node %s",
                 name, l.entity:GetModel(), tostring(feet), feet:Distance(to), tostring(to)))
  end
end

local seed = 22
local function random(n)
  seed = (seed * 1103515245 + 12345) % 2147483648
  return 1 + seed % n
end

-- Only through a pad, only through a teleporter.
load("wrackdm17")
local grid, links = build()
local cut, joined = onlyThrough(grid, links, "pad")
print("wrackdm17: pairs joined", joined, "cut off without pads", cut)
check.truthy(cut > 0, "wrackdm17: a spawn reaches another only through a pad")

load("oa_dm4")
grid, links = build()
cut, joined = onlyThrough(grid, links, "teleporter")
print("oa_dm4: pairs joined", joined, "cut off without teleporters", cut)
check.truthy(cut > 0, "oa_dm4: a spawn reaches another only through a teleporter")

for _, name in ipairs({"wrackdm17", "kaos", "suspended", "oa_dm7", "delta", "dm6ish", "oa_dm4", "oa_dm2"}) do
  load(name)
  grid, links = build()
  -- The links were made with the doors open, as generation saw them.
  local doors = movers.Doors()
  for _, door in ipairs(doors) do door:Fire("Open") end
  checkLinks(name, grid, links, random)
  for _, door in ipairs(doors) do door:Fire("Close") end
  for _, door in ipairs(ents.FindByClass("func_door")) do check.eq(door:IsOpen(), false, name .. ": doors shut") end
end

-- Running jumps (opt-in): none without the option; with it, on suspended
-- and oa_minia a spawn point reaches another only through one (on oa_minia
-- a running jump off the ramp is the one way onto a spawn point's ledge),
-- and 20 jump links picked at random are flown again here: a player fits at
-- both ends, and a player who runs off the start node the link's way and
-- jumps, steering on that way, comes down at the linked node, no lower than
-- the drop limit.
-- Under a sanitizer (ten times slower) the jumps are followed on oa_minia
-- alone: they are the library's Lua, which the sanitizers do not look into.
local jumpMaps = host.Memory().sanitized and {"oa_minia"} or {"suspended", "oa_dm7", "oa_minia"}
for _, name in ipairs(jumpMaps) do
  load(name)
  grid, links = build()
  for _, l in ipairs(links) do check.truthy(l.kind ~= "jump", name .. ": no jump links without the option") end
  local ok, err = pcall(movers.Link, grid, 5)
  check.eq(ok, false, name .. ": options that are not a table")
  check.truthy(string.find(tostring(err), "movers.Link: the options must be a table, got number", 1, true), tostring(err))
  grid, links = build({jumps = true})
  if name ~= "oa_dm7" then
    cut, joined = onlyThrough(grid, links, "jump")
    print(name .. ": pairs joined", joined, "cut off without jumps", cut)
    check.truthy(cut > 0, name .. ": a spawn reaches another only through a running jump")
    grid, links = build({jumps = true})
  end
  local pool = {}
  for _, l in ipairs(links) do
    if l.kind == "jump" then pool[#pool + 1] = l end
  end
  check.truthy(#pool > 0, name .. ": jump links")
  local triggers = movers.Triggers()
  local G = grid:GetGridSize()
  for _ = 1, 20 do
    local l = pool[random(#pool)]
    local from, to = l.from:GetPos(), l.to:GetPos()
    for _, at in ipairs({from, to}) do
      local stand = util.TraceHull{start = at + Vector(0, 0, 24 + 18), endpos = at + Vector(0, 0, 24 + 1),
                                   mins = MINS, maxs = MAXS, mask = grid:GetMask()}
      check.eq(stand.StartSolid, false, name .. ": a player fits at " .. tostring(at))
    end
    check.truthy(math.abs(l.wish:Length() - 1) < 1e-4 and l.wish.z == 0, name .. ": a jump steers one level way")
    local land = fly(grid, from + Vector(0, 0, 25), Vector(l.wish.x * 320, l.wish.y * 320, 270), triggers, nil, l.wish)
    check.truthy(land, name .. ": the jump from " .. tostring(from) .. " lands")
    local feet = land - Vector(0, 0, 24)
    check.truthy(feet:Distance(to) <= 2 * G + 16, string.format("%s: the jump from %s lands at %s, %.0f wu from the linked node %s",
                 name, tostring(from), tostring(feet), feet:Distance(to), tostring(to)))
    check.truthy(to.z >= from.z - grid:GetMaxDrop(), name .. ": a jump falls no further than the drop limit")
  end
end

print("movers real maps ok")
host.Quit(0)
