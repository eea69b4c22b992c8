-- Every function a script can reach, given every kind of bad value in every
-- argument place (self included): wrong types, NaN, infinities, huge and
-- negative numbers, odd Vectors, removed nodes, nodes and Navs of another
-- grid. Each call either raises a script error with a message or gives its
-- plain result; afterwards every grid still holds together: each node's id
-- names it, GetNode finds a node at each finite position, and the links of
-- generated grids stay inside their Nav. A crash or a hang fails the test.
-- args: --max-seconds 280
-- stdout: bad input ok
local check = require("lib.check")
local jobs = require("lib.jobs")
require("quillmoor")
jobs.manualPolling()

local nan, inf = 0 / 0, math.huge
local up = Vector(0, 0, 1)

-- The grids a call may touch: a victim with a few linked nodes (one removed)
-- and a seed, made fresh for each call, and a second grid beside it.
local other = nav.Create(64)
local otherNode = other:CreateNode(Vector(640, 0, 0), up)
local function victim()
  local g = nav.Create(64)
  local a = g:CreateNode(Vector(0, 0, 0), up)
  local b = g:CreateNode(Vector(64, 0, 0), up)
  local c = g:CreateNode(Vector(128, 0, 0), up)
  a:ConnectTo(b, nav.EAST)
  b:ConnectTo(c, nav.EAST)
  g:RemoveNode(c)
  g:AddWalkableSeed(Vector(0, 0, 0), up)
  g:SetupMaxDistance(Vector(0, 0, 0), 200)
  return { g = g, a = a, b = b, removed = c }
end

-- The bad values; functions of the fresh grids so that nodes come from them.
local function values(ctx)
  return {
    nil, true, false, 0, -1, 1, 2.5, -2.5, 7, 8, 9, 1e300, -1e300, inf, -inf, nan,
    2 ^ 31, -2 ^ 31 - 1, 2 ^ 53, 1e-300, "", "abc", "10", "../escape", "/abs",
    {}, { 1, 2, 3 }, { { ctx.a, 1, 0 } }, { { ctx.removed, 1, 0 } }, { { otherNode, 2, 0 } },
    { { ctx.a, nan, nan } }, { { ctx.a, inf, -inf } }, { { ctx.a } }, { { 1, 2, 3 } },
    function() end, coroutine.create(function() end),
    Vector(), Vector(nan, nan, nan), Vector(inf, -inf, inf), Vector(1e38, -1e38, 1e38),
    Vector(-64, 0, 0), ctx.a, ctx.b, ctx.removed, otherNode, ctx.g, other,
  }
end
local VALUE_COUNT = 48

-- Each function with arguments that work, self first.
local V0 = Vector(0, 0, 0)
local function noop() end
local navRows = {
  { "GetNodeByID", 1 }, { "GetNodes" }, { "GetNearestNodes", V0, 100 }, { "GetNodeTotal" },
  { "AddWalkableSeed", V0, up }, { "ClearWalkableSeeds" }, { "SetupMaxDistance", V0, 200 },
  { "Generate", noop }, { "FullGeneration" }, { "IsGenerated" }, { "FindPath", noop },
  { "FindPathHull", Vector(-16, -16, 0), Vector(16, 16, 72), noop }, { "GetHeuristic" },
  { "GetStart" }, { "GetEnd" }, { "SetHeuristic", 1 }, { "SetStart", "a" }, { "SetEnd", "b" },
  { "GetNode", V0 }, { "GetClosestNode", V0 }, { "Save", "bad.grid" }, { "Load", "bad.grid" },
  { "Flood", "seeds" }, { "GetTerritory", V0 }, { "GetDiagonal" }, { "SetDiagonal", true },
  { "GetGridSize" }, { "SetGridSize", 64 }, { "GetMask" }, { "SetMask", 1 },
  { "CreateNode", Vector(0, 64, 0), up }, { "RemoveNode", "a" },
}
local nodeRows = {
  { "GetID" }, { "GetPos" }, { "GetNormal" }, { "GetConnections" }, { "GetScoreF" }, { "GetScoreG" },
  { "IsConnected", "b" }, { "IsDisabled" }, { "SetDisabled", true }, { "SetNormal", up },
  { "SetPos", Vector(0, 0, 8) }, { "ConnectTo", "b", 0 }, { "RemoveConnection", 0 },
}

-- The invariants a script can see.
-- A Generate job of the grid may still be running: it only appends nodes, so
-- the list taken first is a prefix of what the grid holds a moment later.
local function holds(g, generated, what)
  local list = g:GetNodes()
  local total = #list
  check.truthy(g:GetNodeTotal() >= total, what .. ": GetNodes lists no more than GetNodeTotal nodes")
  for i = 1, total do
    local n = g:GetNodeByID(i)
    check.truthy(n and n == list[i], what .. ": GetNodeByID(" .. i .. ")")
    check.eq(n:GetID(), i, what .. ": id of node " .. i)
    local p = n:GetPos()
    -- A grid size of 0 or less leaves no tolerance: GetNode then finds nothing.
    if g:GetGridSize() > 0 and p.x == p.x and p.y == p.y and p.z == p.z and math.abs(p.x) < 1e30 and math.abs(p.y) < 1e30
      and math.abs(p.z) < 1e30 then
      local found = g:GetNode(p)
      check.truthy(found and found:GetID() <= i, what .. ": GetNode finds node " .. i)
    end
    for d, c in pairs(n:GetConnections()) do
      check.truthy(type(d) == "number" and d >= 0 and d <= 7, what .. ": link direction")
      local id = c:GetID()
      if generated then
        check.truthy(g:GetNodeByID(id) == c, what .. ": link of node " .. i .. " stays in the Nav")
      end
    end
  end
end

local calls, errors = 0, 0
local function try(what, fn, ...)
  calls = calls + 1
  local ok, err = pcall(fn, ...)
  if not ok then
    errors = errors + 1
    check.eq(type(err), "string", what .. ": error message")
    check.truthy(#err > 0, what .. ": error message not empty")
  end
end

local function resolve(ctx, value)
  if value == "a" then return ctx.a end
  if value == "b" then return ctx.b end
  if value == "seeds" then return { { ctx.a, 1, 0 } } end
  return value
end

local function runRows(rows, methods, selfOf)
  for _, row in ipairs(rows) do
    local name = row[1]
    local fn = methods[name]
    check.eq(type(fn), "function", name .. " exists")
    for place = 0, #row do  -- 0 is self; #row is one argument past the last
      for k = 1, VALUE_COUNT do
        local ctx = victim()
        local args = { selfOf(ctx) }
        for j = 2, #row do args[j] = resolve(ctx, row[j]) end
        args[place + 1] = values(ctx)[k]
        local what = string.format("%s place %d value %d", name, place, k)
        try(what, fn, unpack(args, 1, math.max(#row, place + 1)))
        host.Tick()
        holds(ctx.g, false, what)
        holds(other, false, what .. " (other)")
      end
    end
  end
end

local probe = victim()
runRows(navRows, getmetatable(probe.g).__index, function(ctx) return ctx.g end)
runRows(nodeRows, getmetatable(probe.a).__index, function(ctx) return ctx.a end)
for k = 1, VALUE_COUNT do
  try("nav.Create " .. k, nav.Create, values(probe)[k])
  try("nav.Poll " .. k, nav.Poll, values(probe)[k])
end

-- Bad settings followed by a generation: it ends, and the grid it makes holds.
local numbers = { 0, -1, -64, -2.5, 1e300, -1e300, inf, -inf, nan, 2 ^ 31, -2 ^ 31 - 1 }
local vectors = { Vector(nan, nan, nan), Vector(inf, -inf, inf), Vector(1e38, -1e38, 1e38), Vector() }
local sequences = {}
for _, x in ipairs(numbers) do
  sequences[#sequences + 1] = { "SetGridSize " .. tostring(x), function(g) g:SetGridSize(x) end }
  sequences[#sequences + 1] = { "SetupMaxDistance " .. tostring(x),
    function(g) g:SetGridSize(128); g:SetupMaxDistance(V0, x) end }
  sequences[#sequences + 1] = { "SetMask " .. tostring(x), function(g) g:SetMask(x) end }
end
for _, v in ipairs(vectors) do
  sequences[#sequences + 1] = { "seed at " .. tostring(v), function(g) g:ClearWalkableSeeds(); g:AddWalkableSeed(v, up) end }
  sequences[#sequences + 1] = { "seed normal " .. tostring(v), function(g) g:AddWalkableSeed(Vector(64, 64, 0), v) end }
  sequences[#sequences + 1] = { "distance origin " .. tostring(v), function(g) g:SetupMaxDistance(v, 200) end }
end
for _, s in ipairs(sequences) do
  for _, background in ipairs({ false, true }) do
    local ctx = victim()
    ctx.g:ClearWalkableSeeds()
    ctx.g:AddWalkableSeed(V0, up)
    try(s[1], s[2], ctx.g)
    -- Only the fresh generation's nodes: the hand-made links are gone.
    local done = false
    if background then
      try(s[1] .. " Generate", ctx.g.Generate, ctx.g, function() done = true end)
      jobs.pollUntil(function() return done end, s[1] .. " Generate ends")
    else
      try(s[1] .. " FullGeneration", ctx.g.FullGeneration, ctx.g)
    end
    holds(ctx.g, true, s[1])
    -- And the searches and floods on it end too.
    local first = ctx.g:GetNodeByID(1)
    if first then
      ctx.g:SetStart(first)
      ctx.g:SetEnd(ctx.g:GetNodeByID(ctx.g:GetNodeTotal()))
      local found = 0
      ctx.g:FindPath(function() found = found + 1 end)
      ctx.g:FindPathHull(Vector(nan, 0, 0), Vector(inf, 1e38, -inf), function() found = found + 1 end)
      jobs.pollUntil(function() return found == 2 end, s[1] .. " searches end")
      try(s[1] .. " Flood", ctx.g.Flood, ctx.g, { { first, 1, 0 } })
      try(s[1] .. " Save", ctx.g.Save, ctx.g, "seq.grid")
      try(s[1] .. " Load", ctx.g.Load, ctx.g, "seq.grid")
      holds(ctx.g, true, s[1] .. " after load")
    end
  end
end

-- Every queued callback has run by now.
nav.Poll()
print(string.format("bad input ok: %d calls, %d raised", calls, errors))
host.Quit(0)
