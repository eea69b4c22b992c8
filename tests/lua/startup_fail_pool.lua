-- Start-up without --pool-fail fails with its message and leaves no nav library.
-- args: --pool-fail
-- no-stdout: Loaded
local check = require("lib.check")
local ok, err = pcall(require, "quillmoor")
check.eq(ok, false, "require succeeded")
check.eq(err, "gm_quillmoor: Thread pool is null\n", "start-up error")
check.eq(nav, nil, "nav library after a failed start-up")
host.Quit(0)
