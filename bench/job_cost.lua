-- The fixed cost of a job on a real map's grid, through nav.Poll (the last
-- part of bench/route_compare.lua, alone):
--   build/bin/quillmoor run bench/job_cost.lua --map ARCHIVE.pk3:maps/NAME.bsp
require("quillmoor")
hook.Remove("Think", "NavPoll")
local grid = require("lib.map_grid")()
require("lib.job_cost")(grid, grid:GetNodes()[1])
host.Quit(0)
