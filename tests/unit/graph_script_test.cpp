// The graph's script methods in a real script state of the stand-in, for what
// scripts alone cannot reach before generation and file loading exist: the
// queries on a complete grid, and fields that no method shows (scanned bits,
// trace offset, direction count, generation cursor). A small probe library
// sets and reads those; everything else goes through the registered methods.
#include <gtest/gtest.h>

#include <string>

#include "../support/script_state.h"
#include "graph/nav.h"
#include "script/bridge.h"

namespace {

// Sets only the flag and builds nothing, so a test creates its nodes first and marks the grid just
// before it queries. The return value of a probe is the number of results it pushed for the
// script: 0 here, 1 for the readers below.
int ProbeMarkGenerated(ScriptState* state) {
    ArgNav(state)->generated = true;
    return 0;
}
// The mask is pushed as a plain number, so scripts compare sums of bits, such as 12 for EAST (4)
// plus WEST (8). The node is argument 1, since this probe takes no grid.
int ProbeScannedBits(ScriptState* state) {
    HostOf(state)->PushNumber(ArgNode(state, 1)->scannedDirections);
    return 1;
}
int ProbeConnectOffset(ScriptState* state) {
    PushVector(state, ArgNav(state)->connectOffset);
    return 1;
}
int ProbeNumDirections(ScriptState* state) {
    HostOf(state)->PushNumber(static_cast<float>(ArgNav(state)->numDirections));
    return 1;
}
// A grid whose cursor was never set must give false here, which the cursor test compares against
// before it sets one.
int ProbeCurrentNode(ScriptState* state) {
    PushNode(state, ArgNav(state)->currentNode);
    return 1;
}
// The grid is argument 1, so the node is read from argument 2.
int ProbeSetCurrentNode(ScriptState* state) {
    ArgNav(state)->currentNode = ArgNode(state, 2);
    return 0;
}
// Writes origin and limit together, so no test measures a new limit from an old origin. The limit
// is read as an integer; a fraction in argument 3 would not survive.
int ProbeSetMaxDistance(ScriptState* state) {
    Nav* nav = ArgNav(state);
    nav->maxDistanceOrigin = ArgVector(state, 2);
    nav->maxDistance = HostOf(state)->ArgInteger(3);
    return 0;
}

// The table has no end marker; SetUp passes its length with std::size, so a new probe needs only
// its own row.
const Entry kProbe[] = {
    {"MarkGenerated", ProbeMarkGenerated},   {"ScannedBits", ProbeScannedBits},
    {"ConnectOffset", ProbeConnectOffset},   {"NumDirections", ProbeNumDirections},
    {"CurrentNode", ProbeCurrentNode},       {"SetCurrentNode", ProbeSetCurrentNode},
    {"SetMaxDistance", ProbeSetMaxDistance},
};

// The base SetUp runs first, because the probe table is added to the script state it prepares.
// Each test gets a new fixture object, so the table is registered again every time.
class GraphScript : public ScriptStateTest {
protected:
    void SetUp() override {
        ScriptStateTest::SetUp();
        SetTable("probe", kProbe, std::size(kProbe));
    }
};

}  // namespace

// The two queries report nothing in different ways: the closest node is false, while the radius
// query still returns a table, which next() finds empty.
TEST_F(GraphScript, QueriesOnACompleteGridWithoutNodesFindNothing) {
    EXPECT_EQ(Run(R"lua(
        local grid = nav.Create(64)
        probe.MarkGenerated(grid)
        eq(grid:GetClosestNode(Vector(0, 0, 0)), false, "closest")
        eq(next(grid:GetNearestNodes(Vector(0, 0, 0), 1e6)), nil, "within radius")
    )lua"), "");
}

// The nodes lie 0, 100 and 64 units from the query point, so 100 finds three and 99.99 drops one.
// A radius of -100 still expects one node: it neither gives an empty table nor acts like 100.
// Counting with pairs and with # together shows that the keys run from 1 without gaps.
TEST_F(GraphScript, RadiusIncludesItsBoundary) {
    EXPECT_EQ(Run(R"lua(
        local grid = nav.Create(64)
        local a = grid:CreateNode(Vector(0, 0, 0), up)
        local b = grid:CreateNode(Vector(100, 0, 0), up)
        local c = grid:CreateNode(Vector(0, 0, 64), up)
        probe.MarkGenerated(grid)
        for _, case in ipairs({ {100, 3}, {99.99, 2}, {64, 2}, {63.99, 1}, {1e9, 3}, {-100, 1} }) do
          local found = grid:GetNearestNodes(Vector(0, 0, 0), case[1])
          local n = 0
          for k, v in pairs(found) do n = n + 1; eq(type(k), "number", "keys") end
          eq(n, case[2], "radius " .. case[1])
          eq(#found, case[2], "keys 1..n for radius " .. case[1])
        end
    )lua"), "");
}

// The order of the edits matters: b moves onto a first, and only then is c removed to force the
// rebuild. The other way round, the tree would still hold b at 500 and radius 0.5 would find one
// node.
TEST_F(GraphScript, RadiusZeroFindsOnlyPointsOnTheSearchPath) {
    // Two nodes at one place: the second is filed on the root's upper side,
    // which a query equal to the root on the split axis never enters at radius 0.
    EXPECT_EQ(Run(R"lua(
        local grid = nav.Create(64)
        local a = grid:CreateNode(Vector(0, 0, 0), up)
        local b = grid:CreateNode(Vector(500, 0, 0), up)
        local c = grid:CreateNode(Vector(1000, 0, 0), up)
        b:SetPos(Vector(0, 0, 0))
        grid:RemoveNode(c)  -- the tree is rebuilt from the current positions
        probe.MarkGenerated(grid)
        local exact = grid:GetNearestNodes(Vector(0, 0, 0), 0)
        eq(#exact, 1, "radius 0")
        eq(exact[1], a, "only the root")
        local near = grid:GetNearestNodes(Vector(0, 0, 0), 0.5)
        eq(#near, 2, "radius 0.5")
        eq(near[1], b, "found last, listed first")
        eq(near[2], a, "root last")
        eq(#grid:GetNearestNodes(Vector(0, 0, 1), 0), 0, "radius 0 off the point")
    )lua"), "");
}

// Each node is greater than the one before on all three axes, so it is filed on the upper side
// whichever axis splits, and the tree becomes a chain. Script ids start at 1, so key 1 holds id 6,
// the deepest node, and key 6 holds id 1, the root.
TEST_F(GraphScript, RangeListsAChainDeepestFirst) {
    EXPECT_EQ(Run(R"lua(
        local grid = nav.Create(64)
        for i = 0, 5 do grid:CreateNode(Vector(64 * i, 64 * i, 64 * i), up) end
        probe.MarkGenerated(grid)
        local found = grid:GetNearestNodes(Vector(0, 0, 0), 1e6)
        eq(#found, 6, "all")
        for k = 1, 6 do eq(found[k]:GetID(), 7 - k, "key " .. k) end
    )lua"), "");
}

// At x = 32 the root and east are both 32 away, so an equal distance must not replace the root. At
// x = 33 east is 31 away against 33 and wins.
TEST_F(GraphScript, ClosestNodeTiesGoToTheRoot) {
    EXPECT_EQ(Run(R"lua(
        local grid = nav.Create(64)
        local root = grid:CreateNode(Vector(0, 0, 0), up)
        local east = grid:CreateNode(Vector(64, 0, 0), up)
        local west = grid:CreateNode(Vector(-64, 0, 0), up)
        probe.MarkGenerated(grid)
        eq(grid:GetClosestNode(Vector(32, 0, 0)), root, "root beats east")
        eq(grid:GetClosestNode(Vector(-32, 0, 0)), root, "root beats west")
        eq(grid:GetClosestNode(Vector(33, 0, 0)), east, "nearer east")
        eq(grid:GetClosestNode(Vector(-1000, 5, 5)), west, "far west")
    )lua"), "");
}

// GetNode follows a move at once, while the tree queries use the positions stored at the last
// build. From x = 42, b is really 2 away, but the tree still has it 958 away, so a wins at 42. The
// spare node exists only so that removing it triggers a rebuild.
TEST_F(GraphScript, QueriesAnswerFromOldPositionsUntilTheTreeIsRebuilt) {
    EXPECT_EQ(Run(R"lua(
        local grid = nav.Create(64)
        local a = grid:CreateNode(Vector(0, 0, 0), up)
        local b = grid:CreateNode(Vector(1000, 0, 0), up)
        local spare = grid:CreateNode(Vector(5000, 0, 0), up)
        probe.MarkGenerated(grid)
        b:SetPos(Vector(40, 0, 0))
        eq(grid:GetNode(Vector(40, 0, 0)), b, "GetNode sees the new place")
        eq(grid:GetClosestNode(Vector(1000, 0, 0)), b, "tree still has the old place")
        eq(grid:GetClosestNode(Vector(42, 0, 0)), a, "not yet at the new place")
        eq(#grid:GetNearestNodes(Vector(1000, 0, 0), 1), 1, "radius at the old place")
        grid:RemoveNode(spare)
        eq(grid:GetClosestNode(Vector(42, 0, 0)), b, "after the rebuild")
        eq(#grid:GetNearestNodes(Vector(1000, 0, 0), 1), 0, "old place empty")
        grid:RemoveNode(a)
        eq(grid:GetClosestNode(Vector(0, 0, 0)), b, "removed node no longer found")
        eq(#grid:GetNearestNodes(Vector(0, 0, 0), 1e6), 1, "only b left")
    )lua"), "");
}

// A link marks its direction and the opposite one on the source, but only the direction on the
// target. After EAST and NORTHWEST, a holds 4 + 8 + 32 + 64 = 108 and b holds 4 + 32 = 36.
// Directions 8 and -1 fall just outside the valid range and must leave both masks alone.
TEST_F(GraphScript, ConnectToMarksScannedBits) {
    EXPECT_EQ(Run(R"lua(
        local grid = nav.Create(64)
        local a = grid:CreateNode(Vector(0, 0, 0), up)
        local b = grid:CreateNode(Vector(64, 0, 0), up)
        local s = grid:CreateNode(Vector(0, 640, 0), up)
        eq(probe.ScannedBits(a), 0, "CreateNode marks nothing")
        a:ConnectTo(b, nav.EAST)
        eq(probe.ScannedBits(a), 4 + 8, "a: EAST and WEST")
        eq(probe.ScannedBits(b), 4, "b: EAST, the same number")
        a:RemoveConnection(nav.EAST)
        eq(probe.ScannedBits(a), 12, "RemoveConnection keeps the bits")
        a:ConnectTo(b, nav.NORTHWEST)
        eq(probe.ScannedBits(a), 12 + 32 + 64, "a gains NORTHWEST and SOUTHEAST")
        eq(probe.ScannedBits(b), 4 + 32, "b gains NORTHWEST")
        s:ConnectTo(s, nav.NORTH)
        eq(probe.ScannedBits(s), 1 + 2, "self link: NORTH and SOUTH")
        a:ConnectTo(b, 8)
        a:ConnectTo(b, -1)
        eq(probe.ScannedBits(a), 108, "refused directions mark nothing")
        eq(probe.ScannedBits(b), 36, "nor on the other node")
    )lua"), "");
}

// The limit is inclusive: with 100, a node 100 away is made and one 100.5 away gives false. The
// refused call uses up no id, so the next node gets 4. A limit of zero or below switches the check
// off.
TEST_F(GraphScript, CreateNodeLeavesTheCursorAndHonoursTheDistanceLimit) {
    EXPECT_EQ(Run(R"lua(
        local grid = nav.Create(64)
        local a = grid:CreateNode(Vector(0, 0, 0), up)
        eq(probe.CurrentNode(grid), false, "cursor not set by CreateNode")
        probe.SetCurrentNode(grid, a)
        grid:CreateNode(Vector(640, 0, 0), up)
        eq(probe.CurrentNode(grid), a, "cursor kept")
        probe.SetMaxDistance(grid, Vector(0, 0, 0), 100)
        eq(grid:CreateNode(Vector(0, 100, 0), up):GetID(), 3, "at the limit")
        eq(grid:CreateNode(Vector(0, -100.5, 0), up), false, "beyond the limit")
        eq(grid:GetNodeTotal(), 3, "count unchanged")
        probe.SetMaxDistance(grid, Vector(0, 0, 0), 0)
        eq(grid:CreateNode(Vector(0, -100.5, 0), up):GetID(), 4, "no limit at 0")
        probe.SetMaxDistance(grid, Vector(0, 0, 0), -5)
        eq(grid:CreateNode(Vector(1e6, 0, 0), up):GetID(), 5, "no limit below 0")
    )lua"), "");
}

// The z offset is half the grid size, cut toward zero: 65.9 gives 32, and -3 gives -1 where
// rounding down would give -2. SetGridSize must recompute it just as nav.Create does. SetDiagonal
// follows Lua truth, so the number 1 turns diagonals on.
TEST_F(GraphScript, SettingsReachTheFieldsScriptsCannotRead) {
    EXPECT_EQ(Run(R"lua(
        for _, case in ipairs({ {65.9, 32}, {64, 32}, {-0.5, 0}, {1, 0}, {-3, -1}, {7, 3} }) do
          eq(probe.ConnectOffset(nav.Create(case[1])).z, case[2], "offset of nav.Create(" .. case[1] .. ")")
        end
        local grid = nav.Create(64)
        grid:SetGridSize(-3)
        eq(probe.ConnectOffset(grid).z, -1, "SetGridSize(-3)")
        eq(probe.ConnectOffset(grid).x + probe.ConnectOffset(grid).y, 0, "offset only in z")
        eq(probe.NumDirections(grid), 4, "four directions at first")
        grid:SetDiagonal(true)
        eq(probe.NumDirections(grid), 8, "eight with diagonals")
        grid:SetDiagonal(false)
        eq(probe.NumDirections(grid), 4, "four again")
        grid:SetDiagonal(1)
        eq(probe.NumDirections(grid), 8, "a number is true")
    )lua"), "");
}
