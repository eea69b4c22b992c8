-- Start-up without --client --without EngineTraceClient003 fails with its message and leaves no nav library.
-- args: --client --without EngineTraceClient003
-- no-stdout: Loaded
local check = require("lib.check")
local ok, err = pcall(require, "quillmoor")
check.eq(ok, false, "require succeeded")
check.eq(err, "gm_quillmoor: Missing IEngineTrace interface.\n", "start-up error")
check.eq(nav, nil, "nav library after a failed start-up")
host.Quit(0)
