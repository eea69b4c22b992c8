-- A "Vector" global that calls back into the module nests one native call in
-- another without end. The nesting is bounded: the innermost call fails with
-- a script error (printed with its traceback), every outer one goes on, and
-- the server keeps running.
-- stderr: C stack overflow
-- stdout: survived
-- errors: 2
local check = require("lib.check")
require("quillmoor")
local grid = nav.Create(64)
local node = grid:CreateNode(Vector(1, 2, 3), Vector(0, 0, 1))
local original = Vector
local recurse = true
local depth = 0
-- The module keeps the first constructor it calls, so this one stays in use;
-- `recurse` switches the callback off again.
Vector = function(x, y, z)
  if not recurse then return original(x, y, z) end
  depth = depth + 1
  return node:GetPos()
end
local ok = pcall(node.GetPos, node)
check.eq(ok, true, "outer call ends normally")
check.truthy(depth >= 150 and depth <= 250, "bounded depth " .. depth)
-- Once more, not protected by the script: still no crash.
depth = 0
check.eq(node:GetPos(), nil, "innermost failure gives nil all the way out")
check.truthy(depth >= 150 and depth <= 250, "bounded depth again " .. depth)
-- The bound is on the nesting, not the count: the depth is given back.
recurse = false
for _ = 1, 1000 do check.eq(node:GetPos().y, 2, "flat call") end
check.eq(node:GetID(), 1, "module still answers")
print("survived")
host.Quit(0)
