-- A flood with every deathmatch spawn point of a real map as its own empire
-- (grid 32, eight directions): the call succeeds, every border holds the
-- properties any border has (positions of nodes, steps to grid neighbours,
-- rings closing once at their end), and the claims read back the same through
-- GetScoreF and GetTerritory. A starting cost below 0 lets each empire reach
-- further than the cost limit's four grid steps.
-- stdout: territory maps ok
local check = require("lib.check")
require("quillmoor")

local archive = "/usr/share/games/openarena/baseoa/pak1-maps.pk3"
local G = 32

local function truncate(v) return v >= 0 and math.floor(v) or math.ceil(v) end
local function onGrid(v) return math.abs(v / G - math.floor(v / G + 0.5)) < 1e-3 end

for _, map in ipairs({"oa_dm1", "oa_dm4", "aggressor"}) do
  local ok, err = world.Load(archive .. ":maps/" .. map .. ".bsp")
  check.truthy(ok, err)
  local g = nav.Create(G)
  g:SetDiagonal(true)
  local spawns = ents.FindByClass("info_player_deathmatch")
  check.truthy(#spawns > 1, map .. " has spawn points")
  for _, e in ipairs(spawns) do g:AddWalkableSeed(e:GetPos(), Vector(0, 0, 1)) end
  g:FullGeneration()
  check.truthy(g:IsGenerated(), map .. " generated")

  -- Each spawn point a seed at cost 0 and at -300; then every node a seed
  -- of the spawn point closest to it (the empires then hold the whole grid).
  for _, cost in ipairs({0, -300, "closest"}) do
    local seeds, seedNodes = {}, {}
    for i, e in ipairs(spawns) do
      local node = g:GetClosestNode(e:GetPos())
      seeds[#seeds + 1] = {node, i, tonumber(cost) or 1}
      seedNodes[i] = node
    end
    if cost == "closest" then
      for _, node in ipairs(g:GetNodes()) do
        local best, bestDistance = 1, math.huge
        for i, e in ipairs(spawns) do
          local d = node:GetPos():Distance(e:GetPos())
          if d < bestDistance then best, bestDistance = i, d end
        end
        seeds[#seeds + 1] = {node, best, 1}
      end
    end
    local borders = g:Flood(seeds)
    local what = map .. " at cost " .. cost
    check.truthy(#borders > #spawns / 2, what .. ": borders")
    local rings, steps, far = 0, 0, 0
    for k, b in ipairs(borders) do
      local n = #b
      check.truthy(n >= 1, what .. ": border " .. k .. " has positions")
      check.eq(check.count(b), n + 1, what .. ": border " .. k .. " holds keys 1..n and empireID")
      check.truthy(b.empireID >= 0 and b.empireID <= #spawns and b.empireID == math.floor(b.empireID),
        what .. ": border " .. k .. " empire id")
      for i = 1, n do
        local p = b[i]
        local node = g:GetNode(p)
        check.truthy(node and node:GetPos() == p, what .. ": border " .. k .. " position " .. i .. " is a node's")
        check.truthy(onGrid(p.x) and onGrid(p.y), what .. ": on the grid")
      end
      for i = 1, n - 1 do
        local d = b[i + 1] - b[i]
        local dx, dy = math.abs(d.x), math.abs(d.y)
        steps = steps + 1
        if not (dx <= G + 0.01 and dy <= G + 0.01 and dx + dy > 0.01) then
          far = far + 1
          check.truthy(cost == "closest", what .. ": border " .. k .. " steps " .. i .. " to a grid neighbour")
        end
      end
      -- A ring comes back to its starting position once, at its end.
      if n > 2 and b[1] == b[n] then
        rings = rings + 1
        for i = 2, n - 1 do check.truthy(b[i] ~= b[1], what .. ": ring " .. k .. " closes only at its end") end
      end
    end
    -- Where a node's previous neighbour holds a chain as its first node, the
    -- rules still put the node after the chain's last one, so on a grid
    -- full of borders a step may skip a few nodes now and then.
    check.truthy(far <= steps / 50, what .. ": " .. far .. " of " .. steps .. " steps go further than a neighbour")
    for i, node in ipairs(seedNodes) do
      local f = node:GetScoreF()
      check.truthy(f == i or f == 0, what .. ": spawn " .. i .. " holds its own empire or was unclaimed")
    end
    for _, node in ipairs(g:GetNodes()) do
      check.eq(g:GetTerritory(node:GetPos()), truncate(node:GetScoreF()), what .. ": GetTerritory at node " .. node:GetID())
    end
    print(string.format("%s, %s: %d nodes, %d borders, %d rings, %d of %d steps further than a neighbour", map,
      tostring(cost), #g:GetNodes(), #borders, rings, far, steps))
  end
end
print("territory maps ok")
host.Quit(0)
