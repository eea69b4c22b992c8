-- Save and Load through the host's file system: the bytes written, what a
-- load makes of them and of damaged files, the settings a load keeps, the
-- names that are refused and a failed save that leaves the old file alone.
-- stdout: grid files ok
local check = require("lib.check")
local grid = require("lib.grid")
require("quillmoor")
local up = grid.up

-- "02000000 ..." to bytes.
local function hex(text)
  return (text:gsub("%s", ""):gsub("..", function(h) return string.char(tonumber(h, 16)) end))
end
local function int32(v)
  if v < 0 then v = v + 4294967296 end
  return string.char(v % 256, math.floor(v / 256) % 256, math.floor(v / 65536) % 256, math.floor(v / 16777216) % 256)
end

-- An empty grid is 8 zero bytes; loaded, it is a generated grid without nodes.
local empty = nav.Create(64)
check.eq(empty:Save("empty.grid"), true, "save empty")
check.eq(file.Read("empty.grid"), string.rep("\0", 8), "empty file")
local fromEmpty = nav.Create(64)
check.eq(fromEmpty:Load("empty.grid"), true, "load empty")
check.eq(fromEmpty:IsGenerated(), true, "empty generated")
check.eq(fromEmpty:GetNodeTotal(), 0, "empty nodes")
check.eq(fromEmpty:GetClosestNode(Vector(0, 0, 0)), false, "empty closest")

-- The two-node example, made with CreateNode on a Nav never generated.
local two = nav.Create(64)
local a = two:CreateNode(Vector(0, 0, 0), up)
local b = two:CreateNode(Vector(64, 0, 0), up)
a:ConnectTo(b, nav.EAST)
check.eq(two:IsGenerated(), false, "never generated")
check.eq(two:Save("two.grid"), true, "save two")
local twoBytes = hex([[
  02000000
  00000000 00000000 00000000 00000000 00000000 0000803f
  00008042 00000000 00000000 00000000 00000000 0000803f
  02000000
  02000000 00000000 01000000
  03000000 01000000 00000000]])
check.eq(#twoBytes, 80, "example length")
check.eq(file.Read("two.grid"), twoBytes, "two-node file byte for byte")
check.eq(file.Exists("two.grid.tmp"), false, "no temporary file left")

-- A diagonal link is saved only while the Nav uses eight directions.
local diag = nav.Create(64)
local c = diag:CreateNode(Vector(0, 0, 0), up)
local d = diag:CreateNode(Vector(64, 64, 0), up)
c:ConnectTo(d, nav.NORTHEAST)
for _, case in ipairs({ { false, 8 + 48 }, { true, 8 + 48 + 24 } }) do
  diag:SetDiagonal(case[1])
  check.eq(diag:Save("diag.grid"), true, "save diag")
  check.eq(#file.Read("diag.grid"), case[2], "diagonal " .. tostring(case[1]))
end

-- Into another Nav: same nodes and links, found by the spatial queries; the
-- loading Nav's settings stay its own.
local copy = nav.Create(32)
copy:SetMask(7)
copy:SetStart(copy:CreateNode(Vector(500, 500, 0), up))
check.eq(copy:Load("diag.grid"), true, "load diag")
check.eq(grid.describe(copy), grid.describe(diag), "same grid")
check.eq(copy:GetGridSize(), 32, "grid size kept")
check.eq(copy:GetDiagonal(), false, "diagonal kept")
check.eq(copy:GetMask(), 7, "mask kept")
check.eq(copy:GetStart():GetPos(), Vector(500, 500, 0), "start kept though it left the grid")
check.eq(copy:GetClosestNode(Vector(60, 50, 0)):GetID(), 2, "closest")
check.eq(check.count(copy:GetNearestNodes(Vector(0, 0, 0), 100)), 2, "nearest")
check.eq(copy:GetNodeByID(1):GetConnections()[nav.NORTHEAST]:GetID(), 2, "diagonal link")

-- Over a generated grid: the old nodes leave the grid and the queries, and
-- script values of them stay readable.
local arena = grid.generate(64, { Vector(0, 0, 1) })
local before = arena:GetNodeTotal()
check.truthy(before > 50, "arena generated")
local old = arena:GetNodeByID(before)
local oldPos = old:GetPos()
check.eq(arena:Load("two.grid"), true, "load over generated")
check.eq(arena:GetNodeTotal(), 2, "replaced")
check.eq(arena:GetNode(oldPos), false, "old node not found")
check.truthy(arena:GetClosestNode(oldPos) == arena:GetNodeByID(1) or arena:GetClosestNode(oldPos) == arena:GetNodeByID(2),
  "closest is a loaded node")
check.eq(old:GetPos(), oldPos, "old node readable")

-- What is not a grid file is refused (false) and the grid it was to replace
-- stays as it was, nodes and all: an empty file, text, a file cut short, a
-- count beyond the file, a file run on. Each refusal says why on the console.
local kept = grid.generate(64, { Vector(0, 0, 1) })
local keptBefore = grid.describe(kept)
local keptNode = kept:GetNodeByID(3)
for _, case in ipairs({
  { "blank.grid", "" },
  { "text.grid", "nodes = 2\nlinks = 2\n" },
  { "cut.grid", twoBytes:sub(1, 48) },
  { "huge.grid", int32(2147483647) .. twoBytes:sub(5, 12) },
  { "long.grid", twoBytes .. "\0" },
  { "negative.grid", int32(-1) .. twoBytes:sub(5) },
}) do
  file.Write(case[1], case[2])
  check.eq(kept:Load(case[1]), false, "refused " .. case[1])
  check.eq(grid.describe(kept), keptBefore, "kept over " .. case[1])
  check.eq(kept:GetNodeByID(3), keptNode, "same node values over " .. case[1])
  check.eq(kept:IsGenerated(), true, "still generated over " .. case[1])
end
-- stdout: Load: "blank.grid" is not a grid file: it ends within the node count
-- stdout: Load: "text.grid" is not a grid file: it states 1701080942 nodes, more than a grid file can hold
-- stdout: Load: "cut.grid" is not a grid file: it ends within the 2 node records it states
-- stdout: Load: "huge.grid" is not a grid file: it states 2147483647 nodes, more than a grid file can hold
-- stdout: Load: "long.grid" is not a grid file: bytes follow its link records
-- stdout: Load: "negative.grid" is not a grid file: it states -1 nodes
check.eq(kept:GetClosestNode(keptNode:GetPos()), keptNode, "queries as before")

local bad = twoBytes:sub(1, 52) .. int32(5) .. twoBytes:sub(57, 68)
for _, record in ipairs({ { 9, 0, 1 }, { -1, 0, 1 }, { 0, 5, 1 }, { 0, 0, -7 } }) do
  bad = bad .. int32(record[1]) .. int32(record[2]) .. int32(record[3])
end
file.Write("bad.grid", bad)
local skipped = nav.Create(64)
check.eq(skipped:Load("bad.grid"), true, "load bad links")
check.eq(grid.describe(skipped), "1@0,0,0^0,0,1[2=2]\n2@64,0,0^0,0,1[]", "bad records skipped")

-- Names that leave the data folder are refused; nothing is read or changed.
for _, name in ipairs({ "../x.grid", "/tmp/x.grid", "a/../../x.grid", "sub/../../x.grid", "" }) do
  check.eq(two:Save(name), false, "save " .. name)
  check.eq(skipped:Load(name), false, "load " .. name)
end
check.eq(skipped:Load("missing.grid"), false, "missing file")
check.eq(skipped:GetNodeTotal(), 2, "refused loads changed nothing")

-- A save that cannot be put in place (a folder holds the name) fails and
-- leaves what was there.
check.eq(file.Write("taken.grid/keep", "x"), true, "folder")
check.eq(two:Save("taken.grid"), false, "save over a folder")
check.eq(file.Read("taken.grid/keep"), "x", "folder intact")
check.eq(file.Exists("taken.grid.tmp"), false, "no temporary file left")
-- A good save replaces the old file whole.
check.eq(two:Save("diag.grid"), true, "save over a file")
check.eq(file.Read("diag.grid"), twoBytes, "replaced whole")

-- Arguments are checked by type.
check.raises(function() two:Save(5) end, "bad argument #2 to 'Save' (string expected, got number)")
check.raises(function() two:Load() end, "bad argument #2 to 'Load' (string expected, got nil)")
check.raises(function() two.Save(a, "x") end, "bad argument #1 to 'Save' (Nav expected, got Node)")

print("grid files ok")
host.Quit(0)
