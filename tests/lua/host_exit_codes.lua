-- An uncaught error in the script ends the run with status 1 and a traceback;
-- the message names the script's line. (Every exit status, with the command
-- line's faults: tests/run-cli.)
-- exit: 1
-- stderr: host_exit_codes.lua:8: deliberate failure
-- stderr: stack traceback
-- errors: 1
error("deliberate failure")
