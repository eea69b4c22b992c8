-- When the global "Vector" is nil at the first vector push, that push fails in
-- the protected call (printed, the caller goes on with nil); once scripts set
-- the global to a function, every later push looks the global up and calls it.
-- stderr: attempt to call
-- errors: 1
local check = require("lib.check")
require("quillmoor")
local grid = nav.Create(64)
local node = grid:CreateNode(Vector(1, 2, 3), Vector(0, 0, 1))
local original = Vector
Vector = nil
check.eq(node:GetPos(), nil, "push with no constructor")
local calls = 0
Vector = function(x, y, z) calls = calls + 1; return original(x, y, z) end
check.eq(node:GetPos().y, 2, "global looked up")
Vector = function(x, y, z) calls = calls + 10; return original(x, y, z) end
check.eq(node:GetPos().z, 3, "global looked up again")
check.eq(calls, 11, "each push called the current global")
host.Quit(0)
