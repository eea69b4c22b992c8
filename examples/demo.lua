-- The module in one run: a grid generated over the map as a background job,
-- a path and a path for a player-sized box between two far-apart spawn
-- points, the map divided among empires, the grid saved and loaded back, and
-- a top-down picture of it all (demo.png in the data folder).
--
--   make demo               the embedded arena
--   make demo MAP=oa_dm1    a map of the installed OpenArena archive, or a path
require("quillmoor")
local movers = require("quillmoor.movers")   -- jump pads, teleporters, lifts and doors of the map

local G = 32                       -- grid step [wu]
local EMPIRES = 4                  -- at most this many empires, one per spawn point
local HULL_MINS, HULL_MAXS = Vector(-16, -16, 18), Vector(16, 16, 72)  -- a player above step height
local started = CurTime()

local function fail(message)
  print("demo: " .. message)
  host.Quit(1)
end

-- Seeds go exactly where a script puts them: spawn points stand above the
-- floor (24 to 40 wu in maps), so each seed goes on the ground found below it.
local spawns = {}
for _, e in ipairs(ents.FindByClass("info_player_deathmatch")) do
  local p = e:GetPos()
  local tr = util.TraceLine{start = p, endpos = p - Vector(0, 0, 256)}
  if tr.Hit and not tr.StartSolid then spawns[#spawns + 1] = {pos = tr.HitPos, normal = tr.HitNormal} end
end
if #spawns < 2 then return fail("the map needs two spawn points with ground below them") end

local grid = nav.Create(G)
grid:SetDiagonal(true)
for _, s in ipairs(spawns) do grid:AddWalkableSeed(s.pos, s.normal) end
-- Off ledges up to 512 wu, onto ledges up to 48 wu, and the map's movers:
-- doors stand open while the grid is generated, the links of pads,
-- teleporters and lifts are added once it is.
grid:SetMaxDrop(512)
grid:SetMaxJump(48)
movers.Prepare(grid)

-- Everything after generation, in order. Each step runs from a callback, so
-- the server keeps ticking while jobs run on the pool.
local summary = {}
local findPaths, divide, saveAndLoad, drawPicture, finish

-- 1. Generation as a job, with progress: one updating line on a terminal,
-- a plain line a second into a log or pipe.
local terminal = host.IsTerminal()
local genStart, lastPrint = CurTime(), -1
hook.Add("Think", "DemoProgress", function()
  local elapsed = CurTime() - genStart
  if terminal then
    Msg(string.format("\rgenerating: %7d nodes, %5.1f s", grid:GetNodeTotal(), elapsed))
  elseif math.floor(elapsed) > lastPrint then
    lastPrint = math.floor(elapsed)
    print(string.format("generating: %d nodes, %.0f s", grid:GetNodeTotal(), elapsed))
  end
end)
grid:Generate(function(g)
  hook.Remove("Think", "DemoProgress")
  summary.genSeconds = CurTime() - genStart
  if terminal then Msg("\n") end
  print(string.format("generated %d nodes in %.2f s", g:GetNodeTotal(), summary.genSeconds))
  summary.moverLinks = movers.Link(g)
  local count = {pad = 0, teleporter = 0, lift = 0}
  for _, l in ipairs(summary.moverLinks) do count[l.kind] = count[l.kind] + 1 end
  print(string.format("movers: %d pad, %d teleporter and %d lift links", count.pad, count.teleporter, count.lift))
  findPaths()
end)

local function pathLength(path)
  local units = 0
  for i = 2, #path do units = units + path[i - 1]:GetPos():Distance(path[i]:GetPos()) end
  return units
end

-- 2. The two spawn points furthest apart whose nodes are joined, and a path
-- between them; then one for a player-sized box, which avoids edges the box
-- cannot sweep along.
function findPaths()
  local pairsByDistance = {}
  for i = 1, #spawns do
    for j = i + 1, #spawns do
      pairsByDistance[#pairsByDistance + 1] = {i, j, spawns[i].pos:Distance(spawns[j].pos)}
    end
  end
  table.sort(pairsByDistance, function(a, b) return a[3] > b[3] end)
  local tried = 0
  local function try()
    tried = tried + 1
    local pair = pairsByDistance[tried]
    if not pair or tried > 8 then return fail("no two spawn points are joined by the grid") end
    grid:SetStart(grid:GetClosestNode(spawns[pair[1]].pos))
    grid:SetEnd(grid:GetClosestNode(spawns[pair[2]].pos))
    grid:FindPath(function(g, found, path)
      if not found then return try() end
      summary.path = path
      print(string.format("path from spawn %d to spawn %d: %d nodes, %.0f wu (straight line %.0f wu)",
        pair[1], pair[2], #path, pathLength(path), pair[3]))
      g:FindPathHull(HULL_MINS, HULL_MAXS, function(_, hullFound, hullPath)
        summary.hullPath = hullFound and hullPath or {}
        if hullFound then
          print(string.format("path for a 32x32x72 box: %d nodes, %.0f wu", #hullPath, pathLength(hullPath)))
        else
          print("path for a 32x32x72 box: none (the box does not fit everywhere the grid goes)")
        end
        divide()
      end)
    end)
  end
  try()
end

-- 3. Empires at spawn points far from each other (each next one the spawn
-- point furthest from those chosen). A starting cost below 0 lets a claim
-- reach further than the cost limit's four grid steps.
function divide()
  local chosen = {1}
  while #chosen < math.min(EMPIRES, #spawns) do
    local best, bestDistance = nil, -1
    for i, s in ipairs(spawns) do
      local nearest = math.huge
      for _, c in ipairs(chosen) do nearest = math.min(nearest, s.pos:Distance(spawns[c].pos)) end
      if nearest > bestDistance then best, bestDistance = i, nearest end
    end
    chosen[#chosen + 1] = best
  end
  -- A starting cost of -600 lets each claim reach 735 wu from its seed.
  local seeds = {}
  for empire, i in ipairs(chosen) do seeds[#seeds + 1] = {grid:GetClosestNode(spawns[i].pos), empire, -600} end
  local borders = grid:Flood(seeds)
  summary.empires, summary.borders = #chosen, borders
  -- The claims live in the node scores until the next search: read them now.
  summary.claims = {}
  local claimed = 0
  for _, n in ipairs(grid:GetNodes()) do
    local empire = grid:GetTerritory(n:GetPos())
    if empire > 0 then
      summary.claims[n:GetID()] = empire
      claimed = claimed + 1
    end
  end
  print(string.format("%d empires claim %d nodes, %d border chains", #chosen, claimed, #borders))
  saveAndLoad()
end

-- 4. Save, load into a second Nav, and compare node for node.
local function sameGrid(a, b)
  if a:GetNodeTotal() ~= b:GetNodeTotal() then return false, "node counts differ" end
  local bNodes = b:GetNodes()
  for i, n in ipairs(a:GetNodes()) do
    local m = bNodes[i]
    if n:GetPos() ~= m:GetPos() or n:GetNormal() ~= m:GetNormal() then return false, "node " .. i .. " differs" end
    local mine, theirs = n:GetConnections(), m:GetConnections()
    for dir = 0, 7 do
      local x, y = mine[dir], theirs[dir]
      if (x and x:GetID()) ~= (y and y:GetID()) then return false, "links of node " .. i .. " differ" end
    end
  end
  return true
end

function saveAndLoad()
  if not grid:Save("demo.grid") then return fail("Save failed") end
  summary.fileBytes = #(file.Read("demo.grid") or "")
  local copy = nav.Create(G)
  copy:SetDiagonal(true)
  local t = os.clock()
  if not copy:Load("demo.grid") then return fail("Load failed") end
  summary.loadSeconds = os.clock() - t
  local same, why = sameGrid(grid, copy)
  if not same then return fail("the loaded grid is not the saved one: " .. why) end
  print(string.format("saved demo.grid (%d bytes), loaded it back in %.3f s: the same grid", summary.fileBytes,
    summary.loadSeconds))
  drawPicture()
end

-- 5. The picture, north up. Colours: ground shaded by height, nodes and links,
-- one colour per empire, its borders brighter, the path white, the box's path
-- orange, spawn points yellow rings on top; on maps of several floors, what
-- lies under an upper floor dimmed beneath it.
local EMPIRE_COLOURS = {0x3b6fd6, 0xd63b3b, 0x3bb04a, 0xc8a02a, 0x9b4fd0, 0x2ab8b8}
local BORDER_COLOURS = {0x8fb4ff, 0xff8f8f, 0x8fff9a, 0xffe08f, 0xd9a8ff, 0x8ffcfc}
local PATH, HULL_PATH, LINK, NODE, SPAWN = 0xffffff, 0xff9a1f, 0x4a5560, 0x9aa6b2, 0xffff00

-- Links that are not walked both ways: drops off ledges and jumps up
-- (one-way slots), and the movers' links, each kind in its own colour. Pad
-- and teleporter links are drawn once per trigger and landing, from the
-- middle of the trigger's nodes, with a dot where the player comes down.
-- Returns the legend's keys.
local MOVER_COLOURS = {drop = 0x29b6f6, jump = 0x76ff03, pad = 0xff4081, teleporter = 0xd500f9, lift = 0xffc400}
local function drawMoverLinks(img, px, nodes)
  local count = {drop = 0, jump = 0}
  for _, n in ipairs(nodes) do
    local p = n:GetPos()
    for _, m in pairs(n:GetConnections()) do
      if not m:IsConnected(n) then
        local kind = m:GetPos().z < p.z and "drop" or "jump"
        count[kind] = count[kind] + 1
        local x1, y1 = px(p)
        local x2, y2 = px(m:GetPos())
        img:Line(x1, y1, x2, y2, MOVER_COLOURS[kind], 2)
      end
    end
  end
  local groups, order = {}, {}
  for _, l in ipairs(summary.moverLinks or {}) do
    local key = l.kind .. ":" .. l.entity:EntIndex() .. ":" .. l.to:GetID()
    local g = groups[key]
    if not g then
      g = {kind = l.kind, to = l.to, sum = Vector(0, 0, 0), n = 0}
      groups[key] = g
      order[#order + 1] = g
    end
    g.sum = g.sum + l.from:GetPos()
    g.n = g.n + 1
  end
  for _, g in ipairs(order) do
    local x1, y1 = px(g.sum / g.n)
    local x2, y2 = px(g.to:GetPos())
    local colour = MOVER_COLOURS[g.kind]
    img:Line(x1, y1, x2, y2, colour, g.kind == "lift" and 4 or 2)
    img:Point(x1, y1, colour, 5)
    img:Point(x2, y2, 0xffffff, 3)
    count[g.kind] = (count[g.kind] or 0) + 1
  end
  local keys = {}
  for _, kind in ipairs({"drop", "jump", "pad", "teleporter", "lift"}) do
    if (count[kind] or 0) > 0 then keys[#keys + 1] = {MOVER_COLOURS[kind], kind} end
  end
  return keys
end

function drawPicture()
  local nodes = grid:GetNodes()
  local minX, minY, maxX, maxY, topZ, lowZ = math.huge, math.huge, -math.huge, -math.huge, -math.huge, math.huge
  for _, n in ipairs(nodes) do
    local p = n:GetPos()
    minX, maxX = math.min(minX, p.x), math.max(maxX, p.x)
    minY, maxY = math.min(minY, p.y), math.max(maxY, p.y)
    topZ, lowZ = math.max(topZ, p.z), math.min(lowZ, p.z)
  end
  local margin = 2 * G
  minX, minY, maxX, maxY = minX - margin, minY - margin, maxX + margin, maxY + margin
  local scale = math.min(900 / (maxX - minX), 900 / (maxY - minY))   -- [px per wu]
  local legendHeight = 70
  local width = math.floor((maxX - minX) * scale) + 1
  local height = math.floor((maxY - minY) * scale) + 1 + legendHeight
  local img = image.New(width, height, 0x000000)
  local function px(p) return (p.x - minX) * scale, (maxY - p.y) * scale end

  -- Ground from above: a line straight down through each pixel, started just
  -- above the highest node (a sky above the map would hide everything).
  local above, depth = topZ + 160, (topZ - lowZ) + 480
  for y = 0, height - legendHeight - 1 do
    local wy = maxY - (y + 0.5) / scale
    for x = 0, width - 1 do
      local wx = minX + (x + 0.5) / scale
      local tr = util.TraceLine{start = Vector(wx, wy, above), endpos = Vector(wx, wy, above - depth)}
      local c = 0x000000
      if tr.StartSolid then
        c = 0x1a1a1a
      elseif tr.Hit then
        local shade = math.max(0, math.min(1, (tr.HitPos.z - lowZ + 64) / (topZ - lowZ + 128)))
        local v = math.floor(40 + 120 * shade)
        c = v * 0x10000 + v * 0x100 + v
        if tr.HitNormal.z < 0.7 then c = c - 0x141414 end   -- walls and steep slopes a little darker
      end
      img:SetPixel(x, y, c)
    end
  end

  -- Floors: where the map has ground above ground (several levels), what
  -- lies on a lower floor is drawn first and dimmed, and what is on the top
  -- floor of its place is drawn over it at full colour. A position is on a
  -- lower floor when a node of the same grid cell stands more than a storey
  -- part (48 wu) higher.
  local cellTop = {}
  local function cell(p) return math.floor(p.x / G + 0.5) .. ":" .. math.floor(p.y / G + 0.5) end
  for _, n in ipairs(nodes) do
    local p = n:GetPos()
    local k = cell(p)
    cellTop[k] = math.max(cellTop[k] or -math.huge, p.z)
  end
  local function lower(p) return p.z < (cellTop[cell(p)] or p.z) - 48 end
  local lowerNodes = 0
  for _, n in ipairs(nodes) do if lower(n:GetPos()) then lowerNodes = lowerNodes + 1 end end
  summary.lowerNodes = lowerNodes
  local function dim(c)   -- a colour at 40 % over black
    local r, g, b = math.floor(c / 0x10000), math.floor(c / 0x100) % 0x100, c % 0x100
    return math.floor(r * 0.4) * 0x10000 + math.floor(g * 0.4) * 0x100 + math.floor(b * 0.4)
  end

  -- One floor layer: territory under the links, then links, nodes, borders
  -- and paths; onLower says whether this is the dimmed lower layer.
  local moverKeys = {}
  local function drawLayer(onLower)
    local tint = onLower and dim or function(c) return c end
    local function here(p) return lower(p) == onLower end
    for _, n in ipairs(nodes) do
      local empire = summary.claims[n:GetID()]
      if empire and here(n:GetPos()) then
        local x, y = px(n:GetPos())
        local s = math.max(2, math.floor(G * scale))
        img:FillRect(x - s / 2, y - s / 2, s, s, tint(EMPIRE_COLOURS[(empire - 1) % #EMPIRE_COLOURS + 1]))
      end
    end
    for _, n in ipairs(nodes) do
      local x, y = px(n:GetPos())
      for _, m in pairs(n:GetConnections()) do
        -- a link between floors (stairs, a jump down) goes with the lower one
        if m:GetID() > n:GetID() and (lower(n:GetPos()) or lower(m:GetPos())) == onLower then
          local x2, y2 = px(m:GetPos())
          img:Line(x, y, x2, y2, tint(LINK))
        end
      end
    end
    -- Links not walked both ways go over the top floor's links, under its
    -- nodes, borders and paths.
    if not onLower then moverKeys = drawMoverLinks(img, px, nodes) end
    for _, n in ipairs(nodes) do
      if here(n:GetPos()) then
        local x, y = px(n:GetPos())
        img:SetPixel(x, y, tint(NODE))
      end
    end
    for _, border in ipairs(summary.borders) do
      local colour = tint(BORDER_COLOURS[(border.empireID - 1) % #BORDER_COLOURS + 1])
      for i = 1, #border do             -- a chain may be a single position
        local p1, p2 = border[math.max(1, i - 1)], border[i]
        if (lower(p1) or lower(p2)) == onLower then
          local x1, y1 = px(p1)
          local x2, y2 = px(p2)
          img:Line(x1, y1, x2, y2, colour, 3)
        end
      end
    end
    local function drawPath(path, colour, w)
      for i = 2, #path do
        local p1, p2 = path[i - 1]:GetPos(), path[i]:GetPos()
        if (lower(p1) or lower(p2)) == onLower then
          local x1, y1 = px(p1)
          local x2, y2 = px(p2)
          img:Line(x1, y1, x2, y2, tint(colour), w)
        end
      end
    end
    drawPath(summary.hullPath, HULL_PATH, 5)
    drawPath(summary.path, PATH, 3)
  end
  if lowerNodes > 0 then drawLayer(true) end
  drawLayer(false)
  -- Spawn points on top of everything: a ring, so that a path's end at the
  -- spawn point shows through it.
  for _, s in ipairs(spawns) do
    local x, y = px(s.pos)
    x, y = math.floor(x), math.floor(y)
    img:Line(x - 5, y - 5, x + 5, y - 5, SPAWN, 2)
    img:Line(x - 5, y + 5, x + 5, y + 5, SPAWN, 2)
    img:Line(x - 5, y - 5, x - 5, y + 5, SPAWN, 2)
    img:Line(x + 5, y - 5, x + 5, y + 5, SPAWN, 2)
  end

  -- Legend and a scale bar below the map.
  local top = height - legendHeight
  img:FillRect(0, top, width, legendHeight, 0x202020)
  local x, row = 8, 0
  local function key(colour, text)
    -- Keys go on in a second row where the first is full (6 px a letter).
    if x > 8 and x + 16 + 6 * #text > width - 8 then x, row = 8, row + 1 end
    local y = top + 10 + 14 * row
    img:FillRect(x, y, 12, 12, colour)
    x = x + 16 + img:Text(x + 16, y + 2, text, 0xffffff) + 12
  end
  key(PATH, "path")
  key(HULL_PATH, "box path")
  key(SPAWN, "spawn")
  key(LINK, "links")
  key(BORDER_COLOURS[1], "borders")
  for _, k in ipairs(moverKeys) do key(k[1], k[2]) end
  for e = 1, summary.empires do key(EMPIRE_COLOURS[e], "empire " .. e) end
  if lowerNodes > 0 then key(dim(EMPIRE_COLOURS[1]), "lower floor") end
  local bar = 256
  while bar * scale > width / 3 and bar > 32 do bar = bar / 2 end
  local barPixels = math.floor(bar * scale + 0.5)
  local barTop = top + 34 + 14 * row
  img:FillRect(8, barTop + 6, barPixels, 4, 0xffffff)
  img:FillRect(8, barTop, 2, 16, 0xffffff)
  img:FillRect(8 + barPixels - 2, barTop, 2, 16, 0xffffff)
  img:Text(16 + barPixels, barTop + 4, string.format("%d wu (grid step %d wu)", bar, G), 0xffffff)

  local saved, why = img:Save("demo.png")
  if not saved then return fail("could not write demo.png: " .. tostring(why)) end
  summary.picture = saved

  -- Read the file back and check that it shows what was drawn: its size, the
  -- path's nodes in the path colour, each border chain's middle position in
  -- its empire's border colour. Where something is drawn over them (a path
  -- over a border, another empire's border, a spawn ring, the top floor over
  -- a lower one) another colour of the picture's is fine.
  local back = image.Load("demo.png")
  local bw, bh
  if back then bw, bh = back:GetSize() end
  if bw ~= width or bh ~= height then return fail("demo.png reads back with another size") end
  local function nearSpawn(x, y)
    for _, s in ipairs(spawns) do
      local sx, sy = px(s.pos)
      if math.abs(math.floor(sx) - math.floor(x)) <= 6 and math.abs(math.floor(sy) - math.floor(y)) <= 6 then return true end
    end
    return false
  end
  for _, n in ipairs(summary.path) do
    local p = n:GetPos()
    local x, y = px(p)
    local pixel = back:GetPixel(x, y)
    local want = lower(p) and dim(PATH) or PATH
    if pixel ~= want and not lower(p) and not nearSpawn(x, y) then
      return fail(string.format("a path node is not drawn at its place (%x at %d, %d)", pixel or -1, x, y))
    end
  end
  local onPath = {}
  for _, list in ipairs({summary.path, summary.hullPath}) do
    for _, n in ipairs(list) do
      local x, y = px(n:GetPos())
      onPath[math.floor(x) .. ":" .. math.floor(y)] = true
    end
  end
  for _, border in ipairs(summary.borders) do
    local p = border[math.max(1, math.floor(#border / 2))]
    local x, y = px(p)
    local colour = BORDER_COLOURS[(border.empireID - 1) % #BORDER_COLOURS + 1]
    local pixel = back:GetPixel(x, y)
    local covered = lower(p) or nearSpawn(x, y) or onPath[math.floor(x) .. ":" .. math.floor(y)]
    if pixel ~= colour and pixel ~= dim(colour) and not covered and pixel ~= PATH and pixel ~= HULL_PATH then
      local isBorder = false
      for _, c in ipairs(BORDER_COLOURS) do isBorder = isBorder or pixel == c end
      if not isBorder then return fail(string.format("a border is not drawn at its place (%x at %d, %d)", pixel or -1, x, y)) end
    end
  end
  summary.pictureSize = width .. " x " .. height
  local floors = lowerNodes > 0 and string.format("; %d nodes on lower floors, dimmed under the upper ones", lowerNodes)
    or "; one floor"
  print(string.format("picture checked: %d x %d px: the path (%d nodes), %d border chains, %d spawn points%s",
    width, height, #summary.path, #summary.borders, #spawns, floors))
  finish()
end

function finish()
  local links = 0
  for _, n in ipairs(grid:GetNodes()) do
    for _ in pairs(n:GetConnections()) do links = links + 1 end
  end
  print("")
  print("summary")
  print(string.format("  grid          %d nodes, %d links (one-way), step %d wu, 8 directions",
    grid:GetNodeTotal(), links, G))
  print(string.format("  generation    %.2f s, from %d seeds on the ground below the spawn points",
    summary.genSeconds, #spawns))
  print(string.format("  path          %d nodes, %.0f wu", #summary.path, pathLength(summary.path)))
  print(string.format("  box path      %d nodes, %.0f wu", #summary.hullPath, pathLength(summary.hullPath)))
  print(string.format("  territory     %d empires, %d border chains", summary.empires, #summary.borders))
  print(string.format("  grid file     %d bytes, loaded in %.3f s", summary.fileBytes, summary.loadSeconds))
  print(string.format("  picture       %s (%s px)", summary.picture, summary.pictureSize))
  print(string.format("  whole run     %.1f s", CurTime() - started))
  host.Quit(0)
end
