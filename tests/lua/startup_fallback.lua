-- An engine with only the older server interface: the fallback is announced
-- once and start-up goes on.
-- args: --without VEngineServerGMod021
-- stdout-count: 1 gm_quillmoor: Missing IVEngineServer interface, falling back to original interface
-- stdout-count: 1 gm_quillmoor: Loaded
local check = require("lib.check")
require("quillmoor")
check.eq(type(nav.Create), "function", "nav.Create")
host.Quit(0)
