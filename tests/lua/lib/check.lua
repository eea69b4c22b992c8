-- Small assertion helpers for script tests. A failed check raises an error,
-- which ends the run with exit status 1 and a traceback.
local check = {}

local function describe(v)
  if type(v) == "string" then return string.format("%q", v) end
  return tostring(v)
end

function check.eq(actual, expected, what)
  if actual ~= expected then
    error(string.format("%s: expected %s, got %s", what or "value", describe(expected), describe(actual)), 2)
  end
end

function check.near(actual, expected, tolerance, what)
  if type(actual) ~= "number" or math.abs(actual - expected) > tolerance then
    error(string.format("%s: expected %s within %s, got %s", what or "value", describe(expected),
      describe(tolerance), describe(actual)), 2)
  end
end

function check.truthy(v, what)
  if not v then error((what or "condition") .. " does not hold", 2) end
end

-- Runs fn and expects it to raise an error whose message contains `text`.
function check.raises(fn, text, what)
  local ok, err = pcall(fn)
  if ok then error((what or "call") .. ": expected an error containing " .. describe(text), 2) end
  if not string.find(tostring(err), text, 1, true) then
    error(string.format("%s: error %s does not contain %s", what or "call", describe(err), describe(text)), 2)
  end
end

-- Number of keys in a table.
function check.count(t)
  local n = 0
  for _ in pairs(t) do n = n + 1 end
  return n
end

-- Waits, running ticks, until cond() holds; gives up after `seconds` of
-- wall time (default 240: sanitizer builds on two cores run many times slower).
function check.wait(cond, seconds, what)
  local deadline = CurTime() + (seconds or 240)
  repeat
    if cond() then return end
    host.Tick()
  until CurTime() > deadline
  error((what or "condition") .. " not reached in time", 2)
end

return check
