-- Without --map the default arena is loaded; world.* scripts build worlds of
-- their own; traces through util go through the module's trace filter, so
-- entities of collision group 5 are passed.
-- stdout: arena ok
local check = require("lib.check")

local tr = util.TraceLine{start = Vector(0, -300, 50), endpos = Vector(0, -300, -50)}
check.near(tr.HitPos.z, 0, 0.1, "arena floor")
tr = util.TraceLine{start = Vector(724, 200, 24), endpos = Vector(724, 400, 24)}
check.eq(tr.Fraction, 1, "group 5 entity passed")
tr = util.TraceLine{start = Vector(824, 200, 24), endpos = Vector(824, 400, 24)}
check.truthy(tr.Fraction < 1, "group 0 entity hit")

world.Clear()
tr = util.TraceLine{start = Vector(0, -300, 50), endpos = Vector(0, -300, -50)}
check.eq(tr.Fraction, 1, "cleared")
world.AddBox(Vector(-64, -64, -16), Vector(64, 64, 0))
world.AddBox(Vector(-64, -64, 0), Vector(64, 64, 100), 0x10000)
check.eq(world.AddBrush({ {Vector(0, 0, 1), 10}, {Vector(0, 0, -1), 0} }), false, "unbounded brush refused")
tr = util.TraceLine{start = Vector(0, 0, 50), endpos = Vector(0, 0, -50), mask = 1}
check.near(tr.HitPos.z, 0.03125, 1e-6, "stops just short of the floor")
check.near(tr.Fraction, (50 - 0.03125) / 100, 1e-6, "fraction")
tr = util.TraceLine{start = Vector(0, 0, 50), endpos = Vector(0, 0, -50), mask = 0x10001}
check.eq(tr.StartSolid, true, "inside player clip with the clip mask")
check.eq(world.AddEntity(Vector(200, -8, 0), Vector(216, 8, 60), 5), 0, "first entity index")
world.AddEntity(Vector(300, -8, 0), Vector(316, 8, 60), 0)
tr = util.TraceHull{start = Vector(150, 0, 10), endpos = Vector(400, 0, 10),
                    mins = Vector(-4, -4, 0), maxs = Vector(4, 4, 8), mask = 1}
check.near(tr.HitPos.x, 296 - 0.03125, 1e-3, "box stops at the group 0 entity")
print("arena ok")
host.Quit(0)
