-- Start-up without --without filesystem_steam.dll fails with its message and leaves no nav library.
-- args: --without filesystem_steam.dll
-- no-stdout: Loaded
local check = require("lib.check")
local ok, err = pcall(require, "quillmoor")
check.eq(ok, false, "require succeeded")
check.eq(err, "gm_quillmoor: Missing fsFactory\n", "start-up error")
check.eq(nav, nil, "nav library after a failed start-up")
host.Quit(0)
