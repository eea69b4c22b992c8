-- A dedicated server starts with the file-system factory of the game server
-- library, which it finds by machine code: it looks the game server library
-- up and never the file-system library.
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
host.Quit(0)
