-- A new Nav's settings, the truncation of its grid size, and the setters
-- (none of which validates its number).
local check = require("lib.check")
require("quillmoor")

local grid = nav.Create(64)
check.eq(grid:GetGridSize(), 64, "grid size")
check.eq(grid:GetMask(), 81931, "mask")
check.eq(grid:GetDiagonal(), false, "diagonal")
check.eq(grid:GetNodeTotal(), 0, "node total")
check.eq(type(grid:GetNodes()), "table", "nodes")
check.eq(next(grid:GetNodes()), nil, "no nodes")
check.eq(grid:GetNodeByID(1), false, "no first node")

-- nav.Create truncates toward zero; any number is accepted. Beyond the int32
-- range it saturates, and the getter hands 2^31 - 1 back in single precision.
for _, case in ipairs({ {65.9, 65}, {64.2, 64}, {-0.5, 0}, {-3.7, -3}, {0, 0}, {1e12, 2147483648},
                         {-1e12, -2147483648}, {0 / 0, 0} }) do
  check.eq(nav.Create(case[1]):GetGridSize(), case[2], "nav.Create(" .. tostring(case[1]) .. ")")
end

-- Setters take integers (truncated) and keep them as given.
for _, case in ipairs({ {32, 32}, {-3, -3}, {0, 0}, {7.9, 7} }) do
  grid:SetGridSize(case[1])
  check.eq(grid:GetGridSize(), case[2], "SetGridSize(" .. case[1] .. ")")
end
for _, case in ipairs({ {1, 1}, {-1, -1}, {0, 0}, {3.5, 3}, {81931, 81931} }) do
  grid:SetMask(case[1])
  check.eq(grid:GetMask(), case[2], "SetMask(" .. case[1] .. ")")
end

-- SetDiagonal takes any value by its truth; no type check on its argument.
for _, case in ipairs({ {true, true}, {false, false}, {1, true}, {"no", true}, {nil, false}, {0, true} }) do
  grid:SetDiagonal(case[1])
  check.eq(grid:GetDiagonal(), case[2], "SetDiagonal(" .. tostring(case[1]) .. ")")
end
host.Quit(0)
