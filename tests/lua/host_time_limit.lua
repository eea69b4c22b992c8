-- A run that never quits ends with status 3 when --max-seconds runs out.
-- args: --max-seconds 0.3
-- exit: 3
-- stderr: time limit
hook.Add("Think", "idle", function() end)
