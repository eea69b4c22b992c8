-- The file-system factory the game server library hands out is the
-- file-system library's own: when that library withholds the interface, a
-- dedicated start-up misses it, as a listen server does.
-- args: --dedicated --without VFileSystem019
-- no-stdout: falling back
-- no-stdout: Loaded
local check = require("lib.check")
local ok, err = pcall(require, "quillmoor")
check.eq(ok, false, "require succeeded")
check.eq(err, "gm_quillmoor: Missing IFileSystem interface.\n", "start-up error")
host.Quit(0)
