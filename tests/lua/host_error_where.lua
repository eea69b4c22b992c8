-- Script errors raised by the host for the module (failed type checks and the
-- module's own errors) start with the calling script's "source:line: ", as
-- the errors of Lua's own C libraries do, then the module's text unchanged.
local check = require("lib.check")
require("quillmoor")

local grid = nav.Create(32)
local node = grid:CreateNode(Vector(0, 0, 0), Vector(0, 0, 1))

local function message(fn)
  local ok, err = pcall(fn)
  check.eq(ok, false, "call succeeded")
  return tostring(err)
end

-- "source:line: " of the line it is called on (level 2: pcall's caller).
local function here() return select(2, pcall(error, "", 3)) end

local cases = {
  -- a failed type check, a module type check, the flood's own error
  { function() grid:SetStart(Vector()) end, here(), "bad argument #2 to 'SetStart' (Node expected, got Vector)" },
  { function() nav.Create("64") end, here(), "bad argument #1 to 'Create' (number expected, got string)" },
  { function() grid:Flood({5}) end, here(), "Nav:Flood value is not a table." },
  -- a Lua C library, for comparison: the same form
  { function() string.rep() end, here(), "bad argument #1 to 'rep'" },
}
for i, case in ipairs(cases) do
  local err, prefix = message(case[1]), case[2]
  check.truthy(prefix:find("host_error_where.lua:%d+: $"), "case " .. i .. " line marker " .. prefix)
  check.eq(err:sub(1, #prefix), prefix, "case " .. i .. " prefix of " .. string.format("%q", err))
  check.eq(err:find(case[3], #prefix + 1, true), #prefix + 1, "case " .. i .. " text of " .. string.format("%q", err))
end

-- Called from C (a hook run by the server, a loader run by require), the
-- error names the nearest script line only when a script function called
-- it directly: from a hook function it is that function's line.
local hookErr
hook.Add("Think", "where", function()
  hook.Remove("Think", "where")
  local ok, err = pcall(node.SetPos, node, 5)
  hookErr = err
end)
check.wait(function() return hookErr ~= nil end, 30, "hook ran")
check.eq(hookErr, "bad argument #2 to 'SetPos' (Vector expected, got number)", "no script line when pcall calls directly")
host.Quit(0)
