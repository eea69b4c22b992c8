-- A script that swallows the time-limit error of host.Tick and never comes
-- back to the host is ended all the same, right after the limit.
-- args: --max-seconds 0.5
-- exit: 3
-- stderr: time limit of 0.5 seconds reached
local swallowed = 0
while true do
  if not pcall(host.Tick) then swallowed = swallowed + 1 end
end
