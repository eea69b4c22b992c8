-- A listen server takes the file-system factory from the file-system library.
local check = require("lib.check")
require("quillmoor")
local looked = host.LibraryLookups()
check.truthy(looked:find("filesystem_steam", 1, true), "file-system library looked up: " .. looked)
host.Quit(0)
