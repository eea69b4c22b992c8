-- A script error in a hook is printed with its traceback and the server goes on.
-- stderr: boom in a hook
-- stderr: stack traceback
-- exit: 5
-- errors: 3
local ticks = 0
hook.Add("Think", "bad", function() error("boom in a hook") end)
hook.Add("Think", "count", function()
  ticks = ticks + 1
  if ticks == 3 then host.Quit(5) end
end)
