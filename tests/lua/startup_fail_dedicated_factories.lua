-- Start-up without --dedicated fails with its message and leaves no nav library.
-- args: --dedicated
-- no-stdout: Loaded
local check = require("lib.check")
local ok, err = pcall(require, "quillmoor")
check.eq(ok, false, "require succeeded")
check.eq(err, "Could not get access to factories.", "start-up error")
check.eq(nav, nil, "nav library after a failed start-up")
host.Quit(0)
