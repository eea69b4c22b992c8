-- An uncaught error in the script ends the run with status 1 and a traceback.
-- exit: 1
-- stderr: deliberate failure
-- stderr: stack traceback
-- errors: 1
error("deliberate failure")
