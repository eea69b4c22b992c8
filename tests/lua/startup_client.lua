-- On the client side only the client trace interface is asked for, and a
-- client without it fails even though the server one exists
-- (startup_fail.lua, case no_client_trace).
-- args: --client
-- stdout: gm_quillmoor: Loaded
local check = require("lib.check")
require("quillmoor")
local asked = host.InterfaceRequests()
check.truthy(asked:find("EngineTraceClient003", 1, true), "client trace asked for: " .. asked)
check.truthy(not asked:find("EngineTraceServer003", 1, true), "server trace not asked for: " .. asked)
host.Quit(0)
