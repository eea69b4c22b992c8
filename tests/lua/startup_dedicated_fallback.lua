-- A game server library with only the routine compiled without a frame
-- pointer: the fallback is announced once and start-up goes on.
-- args: --dedicated --server-routine fallback
-- stdout-count: 1 GetFactories: Could not get access to factories, falling back to original signature
-- stdout-count: 1 gm_quillmoor: Loaded
local check = require("lib.check")
require("quillmoor")
check.eq(type(nav.Create), "function", "nav.Create")
host.Quit(0)
