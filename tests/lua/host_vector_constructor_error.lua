-- An error raised inside a script's own "Vector" constructor, while the
-- module builds a vector, reaches the script that called the module as a
-- script error (the module cannot give a position without its vector); the
-- module stays sound and answers once the constructor works again.
-- no-stdout: should not print
-- errors: 1
local check = require("lib.check")
local original = Vector
local failWith = nil
local calls = 0
-- Set before the module's first vector: the module keeps this constructor.
Vector = function(x, y, z)
  calls = calls + 1
  if failWith then error(failWith) end
  return original(x, y, z)
end
require("quillmoor")
local grid = nav.Create(128)
grid:SetDiagonal(true)
for _, spawn in ipairs(ents.FindByClass("info_player_deathmatch")) do
  local p = spawn:GetPos()
  local tr = util.TraceLine{start = p, endpos = p - Vector(0, 0, 128)}
  if tr.Hit then grid:AddWalkableSeed(tr.HitPos, tr.HitNormal) end
end
grid:FullGeneration()
check.truthy(grid:GetNodeTotal() > 50, "a generated grid")
local node = grid:GetNodeByID(1)
local seeds = {{grid:GetNodeByID(1), 1, 0}, {grid:GetNodeByID(grid:GetNodeTotal()), 2, 0}}
local function borderCount(borders)
  local n = 0
  for _, line in ipairs(borders) do n = n + #line end
  return n
end
local before = borderCount(grid:Flood(seeds))
check.truthy(before > 0, "the flood has borders")

-- Every method that hands out a vector raises the constructor's error.
failWith = "no vectors today"
local cases = {
  {"GetPos", function() return node:GetPos() end},
  {"GetNormal", function() return node:GetNormal() end},
  {"Flood", function() return grid:Flood(seeds) end},
}
for _, case in ipairs(cases) do
  local ok, err = pcall(case[2])
  check.eq(ok, false, case[1] .. " with a failing constructor")
  check.truthy(string.find(tostring(err), "no vectors today", 1, true), case[1] .. ": the constructor's error, got " .. tostring(err))
end
-- Not caught by the script: the run would end; caught, it goes on. An
-- error object that is not a string arrives as its text.
failWith = setmetatable({}, {__tostring = function() return "a table error" end})
local ok, err = pcall(node.GetPos, node)
check.eq(ok, false, "table error raised")
check.truthy(string.find(tostring(err), "a table error", 1, true), "table error text, got " .. tostring(err))

-- Working again: the same answers as before.
failWith = nil
check.eq(node:GetPos().x, grid:GetNodeByID(1):GetPos().x, "position after the failures")
check.eq(borderCount(grid:Flood(seeds)), before, "flood after a failed one")
check.truthy(calls > before, "the script's constructor built the vectors")

-- Inside a job callback the error is the callback's own: printed, and the
-- callback's later lines do not run, but the next job is delivered.
grid:SetStart(grid:GetNodeByID(1))
grid:SetEnd(grid:GetNodeByID(2))
local delivered = 0
failWith = "in a callback"
grid:FindPath(function()
  delivered = delivered + 1
  node:GetPos()
  print("should not print")
end)
grid:FindPath(function() delivered = delivered + 1 end)
local deadline = CurTime() + 120
while delivered < 2 and CurTime() < deadline do host.Tick() end
check.eq(delivered, 2, "both callbacks delivered")
failWith = nil
check.eq(node:GetNormal().z, 1, "normal after the callback")
host.Quit(0)
