-- A round of a territory game: every team starts at a spawn point, and each
-- turn every team sets an outpost on its own border, which lets it claim
-- further. The flood gives every node to the team that reaches it at the
-- lowest cost; the team holding the most nodes after the last turn wins.
--   build/bin/quillmoor run examples/territory_round.lua [--map oa_dm4]   (a map name, or a path: docs/host.md)
require("quillmoor")

local TEAMS, TURNS = 4, 3

local grid = nav.Create(32)
grid:SetDiagonal(true)
local spawns = {}
for _, spawn in ipairs(ents.FindByClass("info_player_deathmatch")) do
  local p = spawn:GetPos()
  local tr = util.TraceLine{start = p, endpos = p - Vector(0, 0, 256)}
  if tr.Hit and not tr.StartSolid then
    grid:AddWalkableSeed(tr.HitPos, tr.HitNormal)
    spawns[#spawns + 1] = tr.HitPos
  end
end
grid:FullGeneration()
local teams = math.min(TEAMS, #spawns)

-- Seeds: { node, team, starting cost }. A claim may cost up to 135 wu of
-- walking from its seed, so a starting cost below 0 reaches further: a base
-- is worth more than an outpost.
local seeds = {}
for team = 1, teams do seeds[#seeds + 1] = {grid:GetClosestNode(spawns[team]), team, -200} end

local function score()
  local held = {}
  for team = 1, teams do held[team] = 0 end
  for _, node in ipairs(grid:GetNodes()) do
    local team = grid:GetTerritory(node:GetPos())   -- 0 for nobody's land
    if team > 0 then held[team] = held[team] + 1 end
  end
  return held
end

local borders = grid:Flood(seeds)
for turn = 1, TURNS do
  -- Each team takes the middle position of its first border chain.
  local placed = {}
  for _, border in ipairs(borders) do
    local team = border.empireID
    if not placed[team] and #border > 0 then
      placed[team] = true
      seeds[#seeds + 1] = {grid:GetClosestNode(border[math.ceil(#border / 2)]), team, 0}
    end
  end
  borders = grid:Flood(seeds)
  local held = score()
  local line = {}
  for team = 1, teams do line[#line + 1] = string.format("team %d: %d", team, held[team]) end
  print(string.format("turn %d, %d border chains: %s", turn, #borders, table.concat(line, ", ")))
end

local held, winner = score(), 1
for team = 2, teams do if held[team] > held[winner] then winner = team end end
print(string.format("team %d wins with %d nodes of %d", winner, held[winner], grid:GetNodeTotal()))
host.Quit(0)
