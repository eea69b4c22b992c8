-- A small world for quick runs of the benchmark scripts (their ctest
-- entries): a 2048 x 2048 wu floor with two spawn points in opposite
-- corners, and BENCH_QUICK set, which tells the scripts to take small sizes.
--   build/bin/quillmoor run bench/tick_wait.lua --map bench/quick_world.lua
world.AddBox(Vector(-1024, -1024, -16), Vector(1024, 1024, 0))
world.AddMapEntity({classname = "info_player_deathmatch", origin = "-960 -960 24"})
world.AddMapEntity({classname = "info_player_deathmatch", origin = "960 960 24"})
BENCH_QUICK = true
