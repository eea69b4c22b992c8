-- The server's own file system offers the same interface as the file-system
-- library's: when it is withheld too, a dedicated start-up misses it.
-- args: --dedicated --without filesystem_steam.dll,VFileSystem019
-- no-stdout: falling back
-- no-stdout: Loaded
local check = require("lib.check")
local ok, err = pcall(require, "quillmoor")
check.eq(ok, false, "require succeeded")
check.eq(err, "gm_quillmoor: Missing IFileSystem interface.\n", "start-up error")
check.eq(nav, nil, "nav library after a failed start-up")
host.Quit(0)
