-- First look at the module: load it, build a small world, show what it offers.
require("quillmoor")

print("nav library:")
local names = {}
for k, v in pairs(nav) do names[#names + 1] = string.format("  nav.%s = %s", k, tostring(v)) end
table.sort(names)
for _, line in ipairs(names) do print(line) end

local grid = nav.Create(64)
print("a Nav with grid size 64:", grid)
local a = grid:CreateNode(Vector(0, 0, 0), Vector(0, 0, 1))
print("node", a:GetID(), "at", a:GetPos())

local trace = util.TraceLine{ start = Vector(0, 0, 100), endpos = Vector(0, 0, -100) }
print("ground below (0,0,100):", trace.HitPos, "fraction", trace.Fraction)
host.Quit(0)
