-- A dedicated server starts with the file-system factory of the game server
-- library, which it finds by machine code: it looks the game server library
-- up and never the file-system library, and grid files work through it.
-- args: --dedicated
-- stdout-count: 1 gm_quillmoor: Loaded
-- no-stdout: falling back
local check = require("lib.check")
require("quillmoor")
check.eq(type(nav.Create), "function", "nav.Create")
local looked = host.LibraryLookups()
check.truthy(looked:find("engine", 1, true), "engine library looked up: " .. looked)
check.truthy(looked:find("server", 1, true), "game server library looked up: " .. looked)
check.truthy(not looked:find("filesystem", 1, true), "file-system library not looked up: " .. looked)

-- The file system the game server library handed out is the real one: a
-- grid saved through it loads back, and the file is where file.* sees it.
local g = nav.Create(32)
g:CreateNode(Vector(0, 0, 0), Vector(0, 0, 1))
g:CreateNode(Vector(32, 0, 0), Vector(0, 0, 1))
check.eq(g:Save("dedicated.nav"), true, "Save on a dedicated server")
check.eq(file.Exists("dedicated.nav"), true, "the file under --data")
local back = nav.Create(32)
check.eq(back:Load("dedicated.nav"), true, "Load on a dedicated server")
check.eq(back:GetNodeTotal(), 2, "both nodes back")
host.Quit(0)
