-- Start-ups that fail: each case takes away one thing the module needs (an
-- engine interface, a library, the server library's factory routine, the
-- thread pool). The module's require then fails with that case's message,
-- printed below with "\n" for a newline, and leaves no nav library.
-- run-test runs the script once per case (ctest: lua.startup_fail.NAME),
-- reading the "-- case NAME: " lines of that case as its header lines.
--
-- A listen server without the engine library: the engine server interface
-- is asked for in both forms (the fallback announced once), then missing.
-- case no_engine_library: args: --without engine.dll
-- case no_engine_library: stdout-count: 1 falling back to original interface
-- case no_engine_library: no-stdout: Loaded
-- case no_engine_library: stdout-line: start-up error: gm_quillmoor: Missing IVEngineServer interface.\n
-- Both forms of the engine server interface withheld.
-- case no_engine_server: args: --without VEngineServerGMod021,VEngineServer021
-- case no_engine_server: stdout-count: 1 gm_quillmoor: Missing IVEngineServer interface, falling back to original interface
-- case no_engine_server: no-stdout: Loaded
-- case no_engine_server: stdout-line: start-up error: gm_quillmoor: Missing IVEngineServer interface.\n
-- The server's trace interface withheld, on a listen server.
-- case no_server_trace: args: --without EngineTraceServer003
-- case no_server_trace: no-stdout: falling back
-- case no_server_trace: no-stdout: Loaded
-- case no_server_trace: stdout-line: start-up error: gm_quillmoor: Missing IEngineTrace interface.\n
-- A client looks for the client's trace interface instead.
-- case no_client_trace: args: --client --without EngineTraceClient003
-- case no_client_trace: no-stdout: Loaded
-- case no_client_trace: stdout-line: start-up error: gm_quillmoor: Missing IEngineTrace interface.\n
-- The file-system library missing: a listen server has no other way to it.
-- case no_fs_factory: args: --without filesystem_steam.dll
-- case no_fs_factory: no-stdout: Loaded
-- case no_fs_factory: stdout-line: start-up error: gm_quillmoor: Missing fsFactory\n
-- The file-system interface withheld.
-- case no_filesystem: args: --without VFileSystem019
-- case no_filesystem: no-stdout: Loaded
-- case no_filesystem: stdout-line: start-up error: gm_quillmoor: Missing IFileSystem interface.\n
-- The thread pool fails to start.
-- case pool: args: --pool-fail
-- case pool: no-stdout: Loaded
-- case pool: stdout-line: start-up error: gm_quillmoor: Thread pool is null\n
-- A game server library without either form of the factory routine: the
-- fallback is announced once, then the start-up fails.
-- case dedicated_factories: args: --dedicated --server-routine none
-- case dedicated_factories: stdout-count: 1 GetFactories: Could not get access to factories, falling back to original signature
-- case dedicated_factories: no-stdout: Loaded
-- case dedicated_factories: stdout-line: start-up error: Could not get access to factories.
-- A dedicated server without the game server library fails before any
-- search, so nothing about a fallback is printed.
-- case dedicated_no_server: args: --dedicated --without server.dll
-- case dedicated_no_server: no-stdout: falling back
-- case dedicated_no_server: no-stdout: Loaded
-- case dedicated_no_server: stdout-line: start-up error: Could not get access to factories.
-- The server's own file system offers the same interface as the file-system
-- library's: when it is withheld too, a dedicated start-up misses it.
-- case dedicated_own_filesystem: args: --dedicated --without filesystem_steam.dll,VFileSystem019
-- case dedicated_own_filesystem: no-stdout: falling back
-- case dedicated_own_filesystem: no-stdout: Loaded
-- case dedicated_own_filesystem: stdout-line: start-up error: gm_quillmoor: Missing IFileSystem interface.\n
local check = require("lib.check")
local ok, err = pcall(require, "quillmoor")
check.eq(ok, false, "require succeeded")
check.eq(type(err), "string", "start-up error type")
print("start-up error: " .. err:gsub("\\", "\\\\"):gsub("\n", "\\n"))
check.eq(nav, nil, "nav library after a failed start-up")
host.Quit(0)
