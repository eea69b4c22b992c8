-- Grids generated on real maps (seeds at the deathmatch spawn points, grid
-- 32, eight directions) have the properties any grid must have: nodes stand
-- on ground and outside solid, links are two-way unless a later reuse
-- overwrote the slot, every node is reachable from a seed, no two nodes lie
-- within the reuse tolerance of each other, and every spawn point is covered.
-- stdout: maps ok
local check = require("lib.check")
require("quillmoor")

local archives = {
  main = "/usr/share/games/openarena/baseoa/pak1-maps.pk3",
  -- The community pack: curved floors, ramps and coves on every map.
  campaign = "/usr/share/games/openarena/baseoa/z_oacmp-volume1-v3.pk3",
}
local G = 32
local tolerance = G * 0.45
local opposite = {[0] = 1, 0, 3, 2, 7, 6, 5, 4}

local function key(n) return n:GetID() end
-- Seeds are snapped to the grid in x and y, halves away from zero.
local function snap(v)
  local q = (v + (v >= 0 and G / 2 or -G / 2)) / G
  return (q >= 0 and math.floor(q) or math.ceil(q)) * G
end

for _, map in ipairs({"oa_dm1", "oa_dm4", "aggressor", "oacmpdm3"}) do
  local archive = map:find("^oacmp") and archives.campaign or archives.main
  local ok, err = world.Load(archive .. ":maps/" .. map .. ".bsp")
  check.truthy(ok, err)
  local g = nav.Create(G)
  g:SetDiagonal(true)
  local seeds = {}
  for _, e in ipairs(ents.FindByClass("info_player_deathmatch")) do
    g:AddWalkableSeed(e:GetPos(), Vector(0, 0, 1))
    local p = e:GetPos()
    seeds[#seeds + 1] = Vector(snap(p.x), snap(p.y), p.z)
  end
  check.truthy(#seeds > 0, map .. " has spawn points")
  local seconds = g:FullGeneration()
  check.truthy(g:IsGenerated(), map .. " generated")
  local nodes = g:GetNodes()
  check.truthy(#nodes > 500, map .. " has a grid of some size")

  -- Seed nodes stand where the seed was put (no ground probe); every other
  -- node on the ground a probe found.
  local seedSpot = {}
  local function spotOf(p) return string.format("%.3f %.3f %.3f", p.x, p.y, p.z) end
  for _, s in ipairs(seeds) do
    local snapped = g:GetNode(s)
    check.truthy(snapped, map .. ": spawn point at " .. tostring(s) .. " covered")
  end
  for _, n in ipairs(nodes) do
    local p = n:GetPos()
    local down = util.TraceLine{start = p + Vector(0, 0, 1), endpos = p - Vector(0, 0, 2)}
    local onGround = down.Hit and not down.StartSolid and math.abs(down.HitPos.z - p.z) < 0.5
    if not onGround then
      -- Only a seed node may float: it must lie on a snapped seed position.
      local isSeed = false
      for _, s in ipairs(seeds) do
        if p == s then isSeed = true end
      end
      check.truthy(isSeed, map .. ": node " .. n:GetID() .. " at " .. tostring(p) .. " stands on ground")
    end
    local inside = util.TraceLine{start = p + Vector(0, 0, 0.5), endpos = p + Vector(0, 0, 1)}
    check.truthy(not inside.StartSolid, map .. ": node " .. n:GetID() .. " outside solid")
  end

  -- Links: two-way, or the partner's slot was taken by a later link.
  for _, n in ipairs(nodes) do
    for d, other in pairs(n:GetConnections()) do
      local back = other:GetConnections()[opposite[d]]
      check.truthy(back ~= nil, map .. ": link " .. n:GetID() .. "->" .. other:GetID() .. " has a way back")
    end
  end

  -- Reachability from the seeds' nodes over the links, either way round.
  local neighbours = {}
  for _, n in ipairs(nodes) do neighbours[key(n)] = neighbours[key(n)] or {} end
  for _, n in ipairs(nodes) do
    for _, other in pairs(n:GetConnections()) do
      table.insert(neighbours[key(n)], other)
      table.insert(neighbours[key(other)], n)
    end
  end
  local seen, queue = {}, {}
  for _, s in ipairs(seeds) do
    local n = g:GetNode(s)
    if n and not seen[key(n)] then seen[key(n)] = true; queue[#queue + 1] = n end
  end
  local head = 1
  while head <= #queue do
    local n = queue[head]; head = head + 1
    for _, other in ipairs(neighbours[key(n)]) do
      if not seen[key(other)] then seen[key(other)] = true; queue[#queue + 1] = other end
    end
  end
  check.eq(#queue, #nodes, map .. ": nodes reachable from the seeds")

  -- No two nodes within the reuse tolerance on every axis.
  local cells = {}
  local function cellOf(v) return math.floor(v / G) end
  for _, n in ipairs(nodes) do
    local p = n:GetPos()
    local c = cellOf(p.x) .. ":" .. cellOf(p.y)
    cells[c] = cells[c] or {}
    table.insert(cells[c], n)
  end
  for _, n in ipairs(nodes) do
    local p = n:GetPos()
    for dx = -1, 1 do
      for dy = -1, 1 do
        for _, o in ipairs(cells[(cellOf(p.x) + dx) .. ":" .. (cellOf(p.y) + dy)] or {}) do
          if o:GetID() ~= n:GetID() then
            local q = o:GetPos()
            local close = math.abs(p.x - q.x) < tolerance and math.abs(p.y - q.y) < tolerance and
              math.abs(p.z - q.z) < tolerance
            check.truthy(not close, map .. ": nodes " .. n:GetID() .. " and " .. o:GetID() .. " apart")
          end
        end
      end
    end
  end
  print(string.format("%s: %d seeds, %d nodes, %.3f s", map, #seeds, #nodes, seconds))
end
print("maps ok")
host.Quit(0)
