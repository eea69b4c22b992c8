-- A dedicated server never looks for the file-system library; a listen
-- server does.
-- args: --dedicated
local check = require("lib.check")
pcall(require, "quillmoor")
local looked = host.LibraryLookups()
check.truthy(looked:find("engine", 1, true), "engine library looked up: " .. looked)
check.truthy(not looked:find("filesystem", 1, true), "file-system library not looked up: " .. looked)
host.Quit(0)
