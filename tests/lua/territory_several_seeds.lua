-- Floods of the default arena with three empires of several seeds each, at
-- random nodes: every flood returns (where the border rules come to link a
-- node that already ends a chain, that link is left out), a second flood of
-- the same seeds gives the same borders, and on four directions every border
-- is a walk along neighbouring border nodes of its empire. Then the seed
-- table's errors: they name the faulty entry, and an error raised by a
-- seed's own __index reaches the script with nothing left behind (the suite
-- runs this under LeakSanitizer too).
-- stdout: several seeds ok
local check = require("lib.check")
require("quillmoor")

local G = 32
local up = Vector(0, 0, 1)
math.randomseed(2126)

local function describe(borders)
  local out = {}
  for k, b in ipairs(borders) do
    local points = {}
    for i, p in ipairs(b) do points[i] = string.format("%g,%g,%g", p.x, p.y, p.z) end
    out[k] = b.empireID .. ":" .. table.concat(points, " ")
  end
  return table.concat(out, "\n")
end

-- The faults of a border table: positions that are not border nodes of the
-- border's empire, steps that are not to a neighbour, nodes listed twice.
local function faults(g, borders)
  local found = 0
  for _, b in ipairs(borders) do
    local n = #b
    local ring = n > 2 and b[1] == b[n]
    local seen = {}
    for i = 1, n do
      local node = g:GetNode(b[i])
      if not node or node:GetPos() ~= b[i] then
        found = found + 1
      else
        local f = node:GetScoreF()
        if (f >= 0 and math.floor(f) or math.ceil(f)) ~= b.empireID then found = found + 1 end
        local id = node:GetID()
        if seen[id] and not (ring and i == n) then found = found + 1 end
        seen[id] = true
      end
      if i > 1 then
        local d = b[i] - b[i - 1]
        local dx, dy = math.abs(d.x), math.abs(d.y)
        if not (dx <= G + 0.01 and dy <= G + 0.01 and dx + dy > 0.01) then found = found + 1 end
      end
    end
  end
  return found
end

local function arena(diagonal)
  local grid = nav.Create(G)
  grid:SetDiagonal(diagonal)
  grid:AddWalkableSeed(Vector(0, 0, 0.1), up)
  grid:FullGeneration()
  check.truthy(grid:IsGenerated(), "arena generated")
  local all = grid:GetNodes()
  check.truthy(#all > 500, "arena nodes")
  return grid, all
end

local g, nodes
for _, diagonal in ipairs({false, true}) do
  g, nodes = arena(diagonal)
  local rounds, borders, bad = 0, 0, 0
  for _, cost in ipairs({1, 0, -300}) do
    for round = 1, 40 do
      local seeds = {}
      for i = 1, math.random(3, 12) do seeds[i] = {nodes[math.random(#nodes)], 1 + i % 3, cost} end
      local ok, result = pcall(g.Flood, g, seeds)
      local what = (diagonal and "8" or "4") .. " directions, cost " .. cost .. ", round " .. round
      check.truthy(ok, what .. ": " .. tostring(result))
      check.truthy(#result > 0, what .. ": borders")
      local first = describe(result)
      local f = faults(g, result)
      check.eq(describe(g:Flood(seeds)), first, what .. ": a second flood gives the same")
      -- On eight directions the rules themselves now and then join a node
      -- to a neighbour of another empire or to a chain's far end.
      if not diagonal then check.eq(f, 0, what .. ": faults of the borders") end
      rounds, borders, bad = rounds + 1, borders + #result, bad + f
    end
  end
  print(string.format("%s directions: %d floods, %d borders, %d faults", diagonal and "8" or "4", rounds, borders, bad))
end

-- Errors name the entry, counted in the order the seeds are read.
local n = nodes[1]
for _, case in ipairs({
    { { {n, 1, 1}, 5 }, "Nav:Flood value is not a table.\n(entry 2)" },
    { { {n, 1, 1}, {n, 2, 1}, {n, "x", 1} }, "Nav:Flood table values incorrect, expected (node,number,number).\n(entry 3)" },
  }) do
  local ok, err = pcall(g.Flood, g, case[1])
  check.eq(ok, false, "raised")
  check.eq(err:sub(-#case[2]), case[2], "error text")
end

-- A seed whose __index raises, in the middle of 2000, on each of several
-- maps: the script gets its error, and the grid floods on.
local archive = "/usr/share/games/openarena/baseoa/pak1-maps.pk3"
for cycle, map in ipairs({"oa_dm1", "oa_dm4", "oa_dm1"}) do
  local ok, err = world.Load(archive .. ":maps/" .. map .. ".bsp")
  check.truthy(ok, err)
  local seeds = {}
  for i = 1, 2000 do seeds[i] = {nodes[1 + i % #nodes], 1 + i % 3, 1} end
  seeds[1000] = setmetatable({}, {__index = function(_, k)
    if k == 2 then error("no empire in this seed") end
    return nodes[1]
  end})
  local raised, message = pcall(g.Flood, g, seeds)
  check.eq(raised, false, "cycle " .. cycle .. " raised")
  check.truthy(string.find(message, "no empire in this seed", 1, true), "cycle " .. cycle .. ": the seed's own error")
  g:Flood({ {nodes[1], 7, 1} })
  check.eq(nodes[1]:GetScoreF(), 7, "cycle " .. cycle .. ": floods on")
end
print("several seeds ok")
host.Quit(0)
