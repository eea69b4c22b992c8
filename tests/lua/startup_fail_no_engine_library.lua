-- Start-up without --without engine.dll fails with its message and leaves no nav library.
-- args: --without engine.dll
-- stdout-count: 1 falling back to original interface
local check = require("lib.check")
local ok, err = pcall(require, "quillmoor")
check.eq(ok, false, "require succeeded")
check.eq(err, "gm_quillmoor: Missing IVEngineServer interface.\n", "start-up error")
check.eq(nav, nil, "nav library after a failed start-up")
host.Quit(0)
