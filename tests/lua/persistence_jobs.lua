-- Save and Load refuse while a generation job runs on the same Nav and work
-- again once it has been delivered; a Load right after a path search was
-- queued on the same Nav keeps apart from it (the search holds the Nav's
-- lock for its whole run), and the search's result is still delivered.
-- stdout: jobs ok
local check = require("lib.check")
require("quillmoor")
local up = Vector(0, 0, 1)

-- Runs ticks until cond() holds; fails after `seconds` of engine time.
local function waitFor(cond, seconds, what)
  local deadline = CurTime() + seconds
  while not cond() do
    if CurTime() > deadline then error(what .. " not reached in time", 2) end
    host.Tick()
  end
end

local source = nav.Create(64)
local a = source:CreateNode(Vector(0, 0, 0), up)
local b = source:CreateNode(Vector(64, 0, 0), up)
a:ConnectTo(b, nav.EAST)
check.eq(source:Save("two.grid"), true, "save")

local g = nav.Create(16)
g:SetDiagonal(true)
g:AddWalkableSeed(Vector(0, 0, 1), up)
local generated = false
g:Generate(function() generated = true end)
-- The run counts as under way from the call on, until it is delivered.
check.eq(g:Save("during.grid"), false, "save while generating")
check.eq(g:Load("two.grid"), false, "load while generating")
check.eq(file.Exists("during.grid"), false, "nothing written")
waitFor(function() return generated end, 120, "generation delivered")
local total = g:GetNodeTotal()
check.truthy(total > 1000, "generated")
check.eq(g:Save("after.grid"), true, "save after the run")
check.eq(#file.Read("after.grid") >= 8 + 24 * total, true, "whole grid written")

-- A search across the generated grid, then a load at once.
local nodes = g:GetNodes()
g:SetStart(nodes[1])
g:SetEnd(nodes[#nodes])
local found, path
g:FindPath(function(_, f, p) found, path = f, p end)
check.eq(g:Load("two.grid"), true, "load during a search")
check.eq(g:GetNodeTotal(), 2, "loaded")
waitFor(function() return found ~= nil end, 120, "path delivered")
-- Whether the search ran before the load (a path on the old grid) or after
-- it (its start and end left the grid: none) is the pool's timing.
check.eq(type(found), "boolean", "found")
if found then check.eq(path[1], nodes[1], "path from the old start") else check.eq(#path, 0, "no path") end

print("jobs ok")
host.Quit(0)
