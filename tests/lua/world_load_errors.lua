-- world.Load refuses bad paths and files with a message naming the file, and
-- leaves the world empty; a good map loads afterwards.
-- stdout: world load errors ok
local check = require("lib.check")

local function refused(path, text)
  local ok, err = world.Load(path)
  check.eq(ok, nil, "world.Load(" .. path .. ")")
  check.truthy(type(err) == "string" and err:find(text, 1, true), "message for " .. path .. ": " .. tostring(err))
  check.truthy(err:find(path:match("^[^:]*"), 1, true) == 1, "message names the file: " .. err)
  local tr = util.TraceLine{start = Vector(0, 0, 100), endpos = Vector(0, 0, -100), mask = 1}
  check.eq(tr.Fraction, 1, "world is empty after a failed load")
end

refused("/nonexistent/map.bsp", "cannot open")
refused("/nonexistent/maps.pk3:maps/x.bsp", "cannot open")
refused("/usr/share/games/openarena/baseoa/pak1-maps.pk3:maps/no_such_map.bsp", "no member maps/no_such_map.bsp")

check.eq(world.Load("/usr/share/games/openarena/baseoa/pak1-maps.pk3:maps/oa_dm1.bsp"), true, "load oa_dm1")
local tr = util.TraceLine{start = Vector(280, 1416, -120), endpos = Vector(280, 1416, -10119.9)}
check.truthy(tr.Hit and not tr.StartSolid, "ground under a spawn point")
print("world load errors ok")
host.Quit(0)
