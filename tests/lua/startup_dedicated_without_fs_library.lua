-- On a dedicated server the file system comes with the server: without the
-- file-system library, the game server library's factory routine hands out
-- the server's own file-system factory. The module starts, never looks the
-- file-system library up, and grid files work, where file.* sees them.
-- args: --dedicated --without filesystem_steam.dll
-- stdout-count: 1 gm_quillmoor: Loaded
-- no-stdout: falling back
local check = require("lib.check")
require("quillmoor")
check.eq(type(nav.Create), "function", "nav.Create")
local looked = host.LibraryLookups()
check.truthy(looked:find("server", 1, true), "game server library looked up: " .. looked)
check.truthy(not looked:find("filesystem", 1, true), "file-system library not looked up: " .. looked)

local g = nav.Create(32)
g:CreateNode(Vector(0, 0, 0), Vector(0, 0, 1))
g:CreateNode(Vector(32, 0, 0), Vector(0, 0, 1))
g:GetNodeByID(1):ConnectTo(g:GetNodeByID(2), nav.EAST)
check.eq(g:Save("grids/own.nav"), true, "Save through the server's file system")
check.eq(#file.Read("grids/own.nav"), 8 + 2 * 24 + 2 * 12, "the file under --data, whole (a link each way)")
local back = nav.Create(32)
check.eq(back:Load("grids/own.nav"), true, "Load through the server's file system")
check.eq(back:GetNodeTotal(), 2, "both nodes back")
check.eq(back:GetNodeByID(1):IsConnected(back:GetNodeByID(2)), true, "the link back")
-- Names leaving the root are refused by this file system too.
check.eq(g:Save("../outside.nav"), false, "Save outside --data")
check.eq(back:Load("/etc/passwd"), false, "Load from an absolute path")
host.Quit(0)
