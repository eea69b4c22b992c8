-- The constants table of docs/scripting.md lists every number of the nav
-- library with its value, and nothing the library lacks.
-- args: --data @SOURCE@/docs
local check = require("lib.check")
require("quillmoor")
local reference = file.Read("scripting.md")
check.truthy(reference, "docs/scripting.md read")
local documented = {}
for name, value in reference:gmatch("\n| `nav%.([%u_]+)` | (%-?%d+) |") do documented[name] = tonumber(value) end
local count = 0
for name, value in pairs(nav) do
  if type(value) == "number" then
    count = count + 1
    check.eq(documented[name], value, "nav." .. name .. " in the reference")
  end
end
for name, value in pairs(documented) do check.eq(nav[name], value, "documented nav." .. name) end
check.eq(count, 14, "constants")
print("constants ok")
host.Quit(0)
