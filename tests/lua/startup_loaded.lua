-- A normal start-up publishes the nav library and announces itself once.
-- stdout-count: 1 gm_quillmoor: Loaded
-- no-stdout: falling back
local check = require("lib.check")
check.eq(nav, nil, "nav before require")
require("quillmoor")
check.eq(type(nav), "table", "nav")
check.eq(type(nav.Create), "function", "nav.Create")
check.eq(type(nav.Poll), "function", "nav.Poll")
local constants = {
  NORTH = 0, SOUTH = 1, EAST = 2, WEST = 3, NORTHEAST = 4, NORTHWEST = 5, SOUTHEAST = 6, SOUTHWEST = 7,
  NUM_DIRECTIONS = 4, NUM_DIRECTIONS_DIAGONAL = 8, NUM_DIRECTIONS_MAX = 8,
  HEURISTIC_MANHATTAN = 0, HEURISTIC_EUCLIDEAN = 1, HEURISTIC_CUSTOM = 2,
}
for name, value in pairs(constants) do check.eq(nav[name], value, "nav." .. name) end
check.eq(check.count(nav), check.count(constants) + 2, "entries of nav")
-- The poll hook is in place on "Think".
check.eq(type(hook.GetTable().Think.NavPoll), "function", "Think hook NavPoll")
-- A server asks only for the server trace interface.
local asked = host.InterfaceRequests()
check.truthy(asked:find("EngineTraceServer003", 1, true), "server trace asked for: " .. asked)
check.truthy(not asked:find("EngineTraceClient003", 1, true), "client trace not asked for: " .. asked)
check.eq(getmetatable(nav.Create(64)).MetaName, "Nav", "Nav metatable")
host.Quit(0)
