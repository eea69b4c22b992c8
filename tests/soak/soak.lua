-- The soak run: one server process on a real map that, state after state
-- (run with --cycles N: each cycle is a fresh script state, as after a map
-- change), generates a grid in the background and again in the foreground,
-- runs hundreds of concurrent FindPath and FindPathHull jobs while it edits
-- nodes, floods the map among the spawn points, saves the grid and loads it
-- into another Nav. After each step it checks what a script can see (every
-- id names its node, GetNode finds every node at its position, links of the
-- generated grid stay in it, paths are chains of linked nodes), and that
-- every job's callback arrives exactly once. The host prints the memory it
-- holds after each close; the last cycle reports the growth per cycle.
--   make soak [SOAK_CYCLES=N]
local cycle, cycles = host.Cycle()
local function fail(text) error("soak cycle " .. cycle .. ": " .. text, 2) end
local function truthy(v, text) if not v then fail(text) end end

local m = host.Memory()
file.Write("soak.txt", (file.Read("soak.txt") or "") ..
  string.format("%d %d %d %d %d\n", cycle, m.allocatorBytes, m.heapBytes, m.residentBytes, m.sanitized and 1 or 0))

require("quillmoor")
hook.Remove("Think", "NavPoll")  -- polled below, under the run's control
local up = Vector(0, 0, 1)
local started = os.clock()
local spawns = ents.FindByClass("info_player_deathmatch")
truthy(#spawns > 1, "the map has spawn points")

local function holds(g, strict, what)
  local total = g:GetNodeTotal()
  local list = g:GetNodes()
  truthy(#list == total, what .. ": GetNodes lists every node")
  for i = 1, total do
    local n = list[i]
    truthy(g:GetNodeByID(i) == n and n:GetID() == i, what .. ": node " .. i .. " under its id")
    local found = g:GetNode(n:GetPos())
    truthy(found and found:GetID() <= i, what .. ": GetNode finds node " .. i)
    if strict then
      for _, c in pairs(n:GetConnections()) do
        truthy(g:GetNodeByID(c:GetID()) == c, what .. ": link of node " .. i .. " stays in the Nav")
      end
    end
  end
end

-- Jobs, each of whose callbacks must arrive exactly once.
local queued, arrived, seen = 0, 0, {}
local function expect(check)
  queued = queued + 1
  local id = queued
  return function(...)
    truthy(not seen[id], "job " .. id .. " called back twice")
    seen[id] = true
    arrived = arrived + 1
    if check then check(...) end
  end
end
local function settle()
  local deadline = os.time() + 240
  while arrived < queued do
    nav.Poll()
    host.Tick()
    truthy(os.time() < deadline, "jobs still outstanding: " .. (queued - arrived))
  end
end
local function chain(g, found, path)
  if not found then return end
  for k = 2, #path do truthy(path[k - 1]:IsConnected(path[k]), "path nodes " .. (k - 1) .. " and " .. k .. " linked") end
end

-- A grid in the background, then the same again in the foreground.
local g = nav.Create(32)
g:SetDiagonal(true)
for _, e in ipairs(spawns) do g:AddWalkableSeed(e:GetPos(), up) end
g:Generate(expect())
settle()
local background = g:GetNodeTotal()
g:FullGeneration()
truthy(g:GetNodeTotal() == background, "foreground and background grids agree")
holds(g, true, "generated")

-- Hundreds of searches at once: each path a chain of linked nodes.
local nodes = g:GetNodes()
local seed = cycle * 7919
local function pick()
  seed = (seed * 1103515245 + 12345) % 2147483648
  return nodes[seed % #nodes + 1]
end
local function searches(count, check)
  for k = 1, count do
    g:SetStart(pick())
    g:SetEnd(pick())
    g:SetHeuristic(k % 3)
    if k % 4 == 0 then
      g:FindPathHull(Vector(-16, -16, 0), Vector(16, 16, 72), expect(check))
    else
      g:FindPath(expect(check))
    end
  end
end
searches(300)
settle()
-- Chains can be checked only where no edit came after the search.
for _ = 1, 3 do
  local before = queued
  searches(20, chain)
  settle()
  truthy(arrived == before + 20, "searches delivered")
end
-- More searches, with nodes removed and disabled while they run.
for k = 1, 200 do
  searches(1)
  if k % 10 == 0 then
    local n = pick()
    if k % 20 == 0 then g:RemoveNode(n) else n:SetDisabled(not n:IsDisabled()) end
    nodes = g:GetNodes()
    nav.Poll()
  end
end
settle()
holds(g, true, "after searches and edits")

-- The territory flood among the spawn points.
local seeds = {}
for i, e in ipairs(spawns) do
  local n = g:GetClosestNode(e:GetPos())
  if n then seeds[#seeds + 1] = { n, i, 0 } end
end
local ok, borders = pcall(g.Flood, g, seeds)
truthy(ok or type(borders) == "string", "flood ends with borders or an error")

-- Saved and loaded into another Nav: the same grid.
truthy(g:Save("soak.grid"), "saved")
local copy = nav.Create(32)
copy:SetDiagonal(true)
truthy(copy:Load("soak.grid"), "loaded")
truthy(copy:GetNodeTotal() == g:GetNodeTotal(), "the copy has every node")
holds(copy, true, "loaded copy")

-- Hand edits on the copy, then searches on it.
local cn = copy:GetNodes()
for k = 1, #cn, 97 do copy:RemoveNode(cn[k]) end
local extra = copy:CreateNode(cn[2]:GetPos() + Vector(0, 0, 500), up)
if extra then extra:ConnectTo(cn[3], nav.NORTH) end
holds(copy, false, "edited copy")
copy:SetStart(copy:GetNodeByID(1))
copy:SetEnd(copy:GetNodeByID(copy:GetNodeTotal()))
copy:FindPath(expect(chain))
settle()
truthy(arrived == queued, "every callback arrived")

print(string.format("soak cycle %d: %d nodes, %d jobs, %.1f s", cycle, g:GetNodeTotal(), queued, os.clock() - started))

if cycle == cycles and cycles >= 3 then
  local rows = {}
  for c, a, h, r, z in (file.Read("soak.txt")):gmatch("(%d+) (%-?%d+) (%d+) (%d+) (%d)") do
    rows[tonumber(c)] = { allocator = tonumber(a), heap = tonumber(h), resident = tonumber(r), sanitized = z == "1" }
  end
  -- The first cycles warm up what the process keeps once.
  local first = cycles >= 20 and 10 or 3
  local from, to = rows[first], rows[cycles]
  local span = math.max(cycles - first, 1)
  print(string.format("soak: memory per cycle over cycles " .. first .. "..%d: allocator %+.0f bytes, heap %+.0f bytes, resident %+.0f bytes",
    cycles, (to.allocator - from.allocator) / span, (to.heap - from.heap) / span, (to.resident - from.resident) / span))
  truthy(to.allocator == from.allocator, "allocator bytes flat")
  if to.sanitized then truthy(to.heap == from.heap, "heap bytes flat") end
end
host.Quit(0)
