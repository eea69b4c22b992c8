-- A tick rate slower than the time limit does not carry the run past it:
-- the server ends at the limit, between ticks, with the time-limit status.
-- args: --max-seconds 0.5 --tickrate 0.1
-- exit: 3
-- stderr: time limit of 0.5 seconds reached
-- stdout-count: 1 tick
hook.Add("Think", "count", function() print("tick") end)
