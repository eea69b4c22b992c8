-- Links beside the slots in grid files: a round trip keeps them (and the
-- paths through them), a file with them still holds the plain layout's grid
-- for a reader of that layout, the section after it delimits itself, and a
-- damaged section makes Load refuse the file.
-- args: --data @DATA@
-- stdout: Load: "damaged.grid" is not a grid file: bytes follow its link records
-- stdout: Load: "damaged.grid" is not a grid file: its link section has version 2, not 1
-- stdout: Load: "damaged.grid" is not a grid file: it ends within its link section
-- stdout: Load: "damaged.grid" is not a grid file: bytes follow its link section
-- stdout: link files ok
local check = require("lib.check")
local jobs = require("lib.jobs")
require("quillmoor")
jobs.manualPolling()

local E = nav.EAST

local function u32(s, at)  -- little-endian, 1-based byte offset
  local a, b, c, d = s:byte(at, at + 3)
  return a + b * 256 + c * 65536 + d * 16777216
end
local function i32(s, at)
  local v = u32(s, at)
  return v >= 2147483648 and v - 4294967296 or v
end
local function int32(v)
  if v < 0 then v = v + 4294967296 end
  return string.char(v % 256, math.floor(v / 256) % 256, math.floor(v / 65536) % 256, math.floor(v / 16777216) % 256)
end

-- Every node with its slots and its links, for comparing grids.
local function describe(g, withLinks)
  local out = {}
  for i, n in ipairs(g:GetNodes()) do
    local p = n:GetPos()
    local parts = {string.format("%g,%g,%g", p.x, p.y, p.z)}
    for d = 0, 7 do
      local c = n:GetConnections()[d]
      if c then parts[#parts + 1] = d .. "=" .. c:GetID() end
    end
    if withLinks then
      for _, l in ipairs(n:GetLinks()) do parts[#parts + 1] = string.format("L%d@%g", l.node:GetID(), l.cost) end
    end
    out[i] = table.concat(parts, " ")
  end
  return table.concat(out, "\n")
end

-- A line 1-2-3-4 with slots both ways, and far nodes 5 and 6 reached only by
-- links: 2 -> 5 (default cost), 5 -> 6 at 0, 1 -> 6 at 1000, 3 -> 1 at 2.5.
local g, n = jobs.handGrid({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {10, 10}, {20, 0}},
                           {{1, E, 2}, {2, E, 3}, {3, E, 4}})
n[2]:AddLink(n[5])
n[5]:AddLink(n[6], 0)
n[1]:AddLink(n[6], 1000)
n[3]:AddLink(n[1], 2.5)
check.eq(g:Save("links.grid"), true, "save with links")
local bytes = file.Read("links.grid")

-- The plain layout's view: N, the node records, L, the link records.
local N = i32(bytes, 1)
check.eq(N, 6, "node count")
local L = i32(bytes, 5 + 24 * N)
check.eq(L, 6, "slot link count: three two-way slots")
local plain = 8 + 24 * N + 12 * L
for k = 0, L - 1 do
  local at = 9 + 24 * N + 12 * k
  local d, from, to = i32(bytes, at), i32(bytes, at + 4), i32(bytes, at + 8)
  check.eq(g:GetNodeByID(from + 1):GetConnections()[d], g:GetNodeByID(to + 1), "slot record " .. k)
end
-- What follows is exactly one section: marker, version, length, records.
local rest = bytes:sub(plain + 1)
check.eq(rest:sub(1, 4), "QMLK", "section marker")
check.eq(u32(rest, 5), 1, "section version")
local length = u32(rest, 9)
check.eq(length, 12 * 4, "section length: four links")
check.eq(#rest, 12 + length, "the section ends the file")
check.eq(string.format("%d>%d", i32(rest, 13), i32(rest, 17)), "0>5", "first record: grouped by source id")

-- A plain reader (the first 8 + 24 N + 12 L bytes alone) sees the same grid
-- and slots, without the links.
file.Write("plain.grid", bytes:sub(1, plain))
local p = nav.Create(32)
check.eq(p:Load("plain.grid"), true, "load the plain part")
check.eq(describe(p, false), describe(g, false), "plain part: the same nodes and slots")
check.eq(check.count(p:GetNodeByID(2):GetLinks()), 0, "plain part: no links")

-- The round trip keeps every link, its cost and its order.
local r = nav.Create(32)
check.eq(r:Load("links.grid"), true, "load with links")
check.eq(describe(r, true), describe(g, true), "round trip keeps links")
-- Euclidean estimates: the route 1 2 5 6 (462 wu) beats the link 1 -> 6 at
-- 1000 (Manhattan estimates overrate node 5 and take the link first).
r:SetHeuristic(nav.HEURISTIC_EUCLIDEAN)
local found, path = jobs.search(r, r:GetNodeByID(1), r:GetNodeByID(6))
check.eq(jobs.ids(path), "1 2 5 6", "path through loaded links")
-- Saved again, the same bytes.
check.eq(r:Save("again.grid"), true, "save again")
check.eq(file.Read("again.grid"), bytes, "same file again")

-- A Nav without links writes the plain layout, nothing after it.
local h = jobs.handGrid({{0, 0}, {1, 0}}, {{1, E, 2}})
h:Save("nolinks.grid")
check.eq(#file.Read("nolinks.grid"), 8 + 48 + 24, "no section without links")
-- Links to a removed node are gone from the file.
n[6]:AddLink(n[4])
g:RemoveNode(n[5])
g:Save("removed.grid")
local q = nav.Create(32)
q:Load("removed.grid")
check.eq(describe(q, true), describe(g, true), "after a removal")

-- Damaged sections: the file is not one a save wrote, so Load refuses it
-- and the grid it would have replaced stays as it was.
local section = bytes:sub(plain + 1)
local damaged = {
  {"bad marker", "QMLX" .. section:sub(5)},
  {"bad version", section:sub(1, 4) .. int32(2) .. section:sub(9)},
  {"length not whole records", section:sub(1, 8) .. int32(length - 1) .. section:sub(13)},
  {"cut short", section:sub(1, #section - 1)},
  {"bytes after it", section .. "x"},
  {"header cut short", section:sub(1, 7)},
}
local kept = nav.Create(32)
check.eq(kept:Load("links.grid"), true, "a grid to keep")
local before = describe(kept, true)
for _, case in ipairs(damaged) do
  file.Write("damaged.grid", bytes:sub(1, plain) .. case[2])
  check.eq(kept:Load("damaged.grid"), false, case[1] .. ": refused")
  check.eq(describe(kept, true), before, case[1] .. ": the grid as it was")
end
-- Bad records inside a well-formed section are skipped one by one.
-- Costs as float32 bits: 7, 1, NaN, -3, infinity, 4.
local bits = {[7] = 0x40E00000, [1] = 0x3F800000, nan = 0x7FC00000, [-3] = 0xC0400000, inf = 0x7F800000,
              [4] = 0x40800000}
local function record(from, to, cost) return int32(from) .. int32(to) .. int32(bits[cost] - (bits[cost] >= 2^31 and 2^32 or 0)) end
local records = record(0, 5, 7) .. record(0, 0, 1) .. record(0, 99, 1) .. record(-1, 2, 1) ..
                record(1, 2, "nan") .. record(1, 2, -3) .. record(1, 2, "inf") .. record(2, 3, 4)
file.Write("records.grid", bytes:sub(1, plain) .. "QMLK" .. int32(1) .. int32(#records) .. records)
local s = nav.Create(32)
check.eq(s:Load("records.grid"), true, "bad records: loads")
local links1 = s:GetNodeByID(1):GetLinks()
check.eq(#links1, 1, "only the good record from node 1")
check.eq(links1[1].node, s:GetNodeByID(6), "good record target")
check.eq(links1[1].cost, 7, "good record cost")
check.eq(#s:GetNodeByID(2):GetLinks(), 0, "bad costs skipped")
check.eq(s:GetNodeByID(3):GetLinks()[1].node, s:GetNodeByID(4), "the record after the bad ones")

print("link files ok")
host.Quit(0)
