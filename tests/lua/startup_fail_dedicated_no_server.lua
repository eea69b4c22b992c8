-- A dedicated server without the game server library fails before any
-- search, so nothing about a fallback is printed.
-- args: --dedicated --without server.dll
-- no-stdout: falling back
-- no-stdout: Loaded
local check = require("lib.check")
local ok, err = pcall(require, "quillmoor")
check.eq(ok, false, "require succeeded")
check.eq(err, "Could not get access to factories.", "start-up error")
check.eq(nav, nil, "nav library after a failed start-up")
host.Quit(0)
