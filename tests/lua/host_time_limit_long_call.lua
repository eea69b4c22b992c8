-- The time limit ends a run stuck inside one long module call: a generation
-- on the script thread that would run for minutes ends at the limit, with
-- the time-limit status and message. (ctest gives this test only a few
-- seconds, so the end must come right after the limit.)
-- args: --max-seconds 0.5
-- exit: 3
-- stderr: time limit of 0.5 seconds reached
-- no-stdout: generation returned
require("quillmoor")
local grid = nav.Create(2)
grid:SetDiagonal(true)
grid:AddWalkableSeed(Vector(0, 0, 0.1), Vector(0, 0, 1))
grid:FullGeneration()
print("generation returned")
host.Quit(0)
