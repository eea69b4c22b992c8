-- The share of ordered spawn pairs a grid connects on the loaded map, for a
-- plain grid and for one with drops, jumps and the map's movers:
--
--   build/bin/quillmoor run tools/connectivity.lua --map ARCHIVE.pk3:maps/NAME.bsp
--   tools/connectivity [MAP...]       every deathmatch map of the archive, as a table
--
-- Spawn points (info_player_deathmatch and info_player_start, which the game
-- also spawns players at) count when there is a floor within 256 wu below them. The
-- grid: step 32, eight directions, seeded on the floor below each spawn
-- point. A pair (a, b), a ~= b, is connected when FindPath finds a path from
-- the node nearest a's floor to the node nearest b's, or when that is one
-- node for both. One line of output:
--   connectivity spawns=N plain=P% movers=M% (links: pad=.. teleporter=.. lift=..) nodes=A/B seconds=S/T
--   (prepare .., generation .., link ..)
-- (plain, then with drops, jumps and movers; seconds of the script thread's
-- CPU clock, Prepare + FullGeneration + Link for the second).
require("quillmoor")
local movers = require("quillmoor.movers")

local MAX_DROP, MAX_JUMP = 512, 48

local spawns = {}
for _, class in ipairs({"info_player_deathmatch", "info_player_start"}) do
  for _, e in ipairs(ents.FindByClass(class)) do
    local p = e:GetPos()
    local tr = util.TraceLine{start = p, endpos = p - Vector(0, 0, 256)}
    if tr.Hit and not tr.StartSolid then spawns[#spawns + 1] = {pos = tr.HitPos, normal = tr.HitNormal} end
  end
end

local function newGrid()
  local grid = nav.Create(32)
  grid:SetDiagonal(true)
  for _, s in ipairs(spawns) do grid:AddWalkableSeed(s.pos, s.normal) end
  return grid
end

-- Every ordered pair in turn, each a FindPath job; then done(share, found, total).
local function measure(grid, done)
  local ends = {}
  for i, s in ipairs(spawns) do ends[i] = grid:GetClosestNode(s.pos) end
  local jobs = {}
  for i = 1, #spawns do
    for j = 1, #spawns do
      if i ~= j then jobs[#jobs + 1] = {i, j} end
    end
  end
  local k, found = 0, 0
  local function nextPair()
    k = k + 1
    if k > #jobs then
      return done(#jobs > 0 and 100 * found / #jobs or 100, found, #jobs)
    end
    local a, b = ends[jobs[k][1]], ends[jobs[k][2]]
    if not a or not b then return nextPair() end
    -- Two spawn points on one node (oa_dm7 has two at one spot): a player
    -- is already there, though the search finds no path from a node to
    -- itself.
    if a == b then
      found = found + 1
      return nextPair()
    end
    grid:SetStart(a)
    grid:SetEnd(b)
    grid:FindPath(function(_, ok)
      if ok then found = found + 1 end
      nextPair()
    end)
  end
  nextPair()
end


local plain = newGrid()
local t0 = os.clock()
plain:FullGeneration()
local plainSeconds = os.clock() - t0
measure(plain, function(plainShare)
  local grid = newGrid()
  grid:SetMaxDrop(MAX_DROP)
  grid:SetMaxJump(MAX_JUMP)
  local t1 = os.clock()
  movers.Prepare(grid)
  local t2 = os.clock()
  grid:FullGeneration()
  local t3 = os.clock()
  local links = movers.Link(grid, {jumps = true})
  local t4 = os.clock()
  local seconds = t4 - t1
  local kinds = {pad = 0, teleporter = 0, lift = 0, jump = 0}
  for _, l in ipairs(links) do kinds[l.kind] = kinds[l.kind] + 1 end
  measure(grid, function(share)
    print(string.format("connectivity spawns=%d plain=%.1f%% movers=%.1f%% (links: pad=%d teleporter=%d lift=%d jump=%d) nodes=%d/%d seconds=%.2f/%.2f (prepare %.2f, generation %.2f, link %.2f)",
      #spawns, plainShare, share, kinds.pad, kinds.teleporter, kinds.lift, kinds.jump, plain:GetNodeTotal(), grid:GetNodeTotal(),
      plainSeconds, seconds, t2 - t1, t3 - t2, t4 - t3))
    host.Quit(0)
  end)
end)
