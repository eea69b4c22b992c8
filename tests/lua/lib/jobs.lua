-- Helpers for tests of background jobs: polling under the test's control,
-- waiting for jobs to end, building small grids by hand.
local jobs = {}

-- The tick hook is taken away so that nothing polls behind the test's back.
function jobs.manualPolling()
  hook.Remove("Think", "NavPoll")
end

-- Spins the script thread for `seconds` of wall time (the engine clock)
-- while the pool works; no tick runs, nothing is polled.
function jobs.spin(seconds)
  local t = CurTime() + (seconds or 0.05)
  while CurTime() < t do end
end

-- Polls until cond() holds, for up to `seconds` of wall time (default 240:
-- sanitizer builds run many times slower).
function jobs.pollUntil(cond, what, seconds)
  local deadline = os.time() + (seconds or 240)
  repeat
    if cond() then return end
    nav.Poll()
    jobs.spin(0.001)
  until os.time() > deadline
  error((what or "condition") .. " not reached in time", 2)
end

-- A Nav of nodes made by hand: positions {x, y, z} in grid steps of 32 and
-- links {from, direction, to} (1-based node numbers). Returns the Nav and its
-- nodes.
function jobs.handGrid(positions, links, diagonal)
  local g = nav.Create(32)
  g:SetDiagonal(diagonal or false)
  local nodes = {}
  for i, p in ipairs(positions) do
    nodes[i] = g:CreateNode(Vector(p[1] * 32, p[2] * 32, (p[3] or 0) * 32), Vector(0, 0, 1))
  end
  for _, l in ipairs(links) do nodes[l[1]]:ConnectTo(nodes[l[3]], l[2]) end
  return g, nodes
end

-- The ids of a path table, "1 2 3"; checks the keys run 1..n without gaps.
function jobs.ids(path)
  local out = {}
  for k, n in pairs(path) do
    if type(k) ~= "number" or k < 1 or k % 1 ~= 0 then error("path key " .. tostring(k)) end
    out[k] = n:GetID()
  end
  for k = 1, #out do if out[k] == nil then error("gap in path keys at " .. k) end end
  return table.concat(out, " ")
end

-- Whether two Nav values hold the same record (each push makes a new value):
-- a setting changed through one shows through the other.
function jobs.same(a, b)
  local h = b:GetHeuristic()
  a:SetHeuristic(h + 12345)
  local same = b:GetHeuristic() == h + 12345
  a:SetHeuristic(h)
  return same
end

-- Runs one search now: queues it, polls until its callback ran, returns
-- found and the path table.
function jobs.search(g, start, finish, hull)
  if start then g:SetStart(start) end
  if finish then g:SetEnd(finish) end
  local done, found, path
  local function callback(n, f, p) done, found, path = n, f, p end
  if hull then g:FindPathHull(hull[1], hull[2], callback) else g:FindPath(callback) end
  jobs.pollUntil(function() return done end, "search callback")
  assert(jobs.same(done, g), "callback receives the Nav")
  return found, path
end

return jobs
