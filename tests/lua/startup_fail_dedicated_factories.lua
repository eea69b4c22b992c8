-- A game server library without either form of the factory routine: the
-- fallback is announced once, then start-up fails and leaves no nav library.
-- args: --dedicated --server-routine none
-- stdout-count: 1 GetFactories: Could not get access to factories, falling back to original signature
-- no-stdout: Loaded
local check = require("lib.check")
local ok, err = pcall(require, "quillmoor")
check.eq(ok, false, "require succeeded")
check.eq(err, "Could not get access to factories.", "start-up error")
check.eq(nav, nil, "nav library after a failed start-up")
host.Quit(0)
