// Flood and GetTerritory through the real host's script binding: claims and
// costs as scripts read them, border tables, the error texts with the Nav
// left usable, and GetTerritory around generation and path searches. A
// small probe library reaches what scripts cannot: marking a hand-made grid
// generated, running a path search in place, and whether a Nav's lock is free.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "../support/engine_world.h"
#include "../support/script_state.h"
#include "generation/generation.h"
#include "graph/nav.h"
#include "graph/nav_lock.h"
#include "jobs/jobs.h"
#include "pathfinding/search.h"
#include "script/bridge.h"
#include "script/host_libs.h"
#include "script/lua_host.h"

namespace {

int ProbeMarkGenerated(ScriptState* state) {
    ArgNav(state)->generated = true;
    return 0;
}

// probe.Search(grid, from, to): the path search of a job, run here; pushes found.
int ProbeSearch(ScriptState* state) {
    PathResult job;
    ExecuteFindPath(ArgNav(state), PathQuery{ArgNode(state, 2), ArgNode(state, 3)}, &job);
    HostOf(state)->PushBool(job.found);
    return 1;
}

// probe.LockFree(grid): whether another thread can take the Nav's lock now.
int ProbeLockFree(ScriptState* state) {
    Nav* nav = ArgNav(state);
    auto taken = std::async(std::launch::async, [nav] {
        nav->lock.Lock();
        nav->lock.Unlock();
    });
    const bool free = taken.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!free) {
        // Leave the waiting thread behind; the test fails either way.
        new std::future<void>(std::move(taken));
    }
    HostOf(state)->PushBool(free);
    return 1;
}

// Work on other threads while the script floods: path searches between two
// nodes, or a generation run from the Nav's seeds.
std::vector<std::thread> g_background;

// probe.StartSearches(grid, from, to, count)
int ProbeStartSearches(ScriptState* state) {
    Nav* nav = ArgNav(state);
    Node* from = ArgNode(state, 2);
    Node* to = ArgNode(state, 3);
    const int count = HostOf(state)->ArgInteger(4);
    g_background.emplace_back([=] {
        for (int i = 0; i < count; ++i) {
            PathResult job;
            ExecuteFindPath(nav, PathQuery{from, to}, &job);
        }
    });
    return 0;
}

// probe.StartGeneration(grid)
int ProbeStartGeneration(ScriptState* state) {
    Nav* nav = ArgNav(state);
    {
        NavLock lock(nav);
        StartGenerationRun(nav);
    }
    g_background.emplace_back([nav] { RunGeneration(nav, nullptr, GenerationOptions{0}); });
    return 0;
}

int ProbeJoin(ScriptState*) {
    for (std::thread& thread : g_background) thread.join();
    g_background.clear();
    return 0;
}

class TerritoryScript : public ScriptStateTest {
protected:
    void SetUp() override {
        ScriptStateTest::SetUp();
        ScriptObject* probe = host_->NewTable();
        probe->SetField("MarkGenerated", ProbeMarkGenerated);
        probe->SetField("Search", ProbeSearch);
        probe->SetField("LockFree", ProbeLockFree);
        probe->SetField("StartSearches", ProbeStartSearches);
        probe->SetField("StartGeneration", ProbeStartGeneration);
        probe->SetField("Join", ProbeJoin);
        host_->SetGlobal("probe", probe);
        probe->Release();
    }
    void TearDown() override {
        ProbeJoin(nullptr);
        ScriptStateTest::TearDown();
    }

    // Runs a chunk with helpers; the error text, empty on success.
    //   eq(a, b, what)                   equality check
    //   lattice(w, h, spacing, diagonal) a generated-looking grid and at(x, y)
    //   line(border)                     "x,y x,y ..." of a border table
    std::string Run(const std::string& code) {
        const std::string chunk = R"lua(
local function eq(a, b, what)
  if a ~= b then error((what or 'value') .. ': expected ' .. tostring(b) .. ', got ' .. tostring(a), 2) end
end
local up = Vector(0, 0, 1)
local function lattice(w, h, spacing, diagonal)
  local g = nav.Create(spacing)
  g:SetDiagonal(diagonal)
  local cells = {}
  for y = 0, h - 1 do for x = 0, w - 1 do cells[y * w + x] = g:CreateNode(Vector(x * spacing, y * spacing, 0), up) end end
  local function at(x, y) if x >= 0 and y >= 0 and x < w and y < h then return cells[y * w + x] end end
  for y = 0, h - 1 do for x = 0, w - 1 do
    local n = at(x, y)
    if at(x + 1, y) then n:ConnectTo(at(x + 1, y), nav.EAST) end
    if at(x, y + 1) then n:ConnectTo(at(x, y + 1), nav.NORTH) end
    if diagonal and at(x + 1, y + 1) then n:ConnectTo(at(x + 1, y + 1), nav.NORTHEAST) end
    if diagonal and at(x - 1, y + 1) then n:ConnectTo(at(x - 1, y + 1), nav.NORTHWEST) end
  end end
  return g, at
end
local function line(border)
  local out = {}
  for i, p in ipairs(border) do out[i] = string.format("%g,%g", p.x, p.y) end
  return table.concat(out, " ")
end
local function count(t) local n = 0 for _ in pairs(t) do n = n + 1 end return n end
)lua" + code;
        if (luaL_loadstring(L_, chunk.c_str()) != 0 || lua_pcall(L_, 0, 0, 0) != 0) {
            std::string error = lua_tostring(L_, -1);
            lua_pop(L_, 1);
            return error;
        }
        return "";
    }

};

}  // namespace

TEST_F(TerritoryScript, AnEmptySeedTableReturnsAnEmptyTableAndClearsEveryClaim) {
    EXPECT_EQ(Run(R"lua(
        local g, at = lattice(3, 1, 10, false)
        g:Flood({ {at(0, 0), 4, 1} })
        eq(at(2, 0):GetScoreF(), 4, "claimed first")
        local result = g:Flood({})
        eq(type(result), "table")
        eq(next(result), nil, "no borders")
        for x = 0, 2 do
          eq(at(x, 0):GetScoreF(), 0, "empire cleared")
          eq(at(x, 0):GetScoreG(), 0, "cost cleared")
        end
    )lua"), "");
}

TEST_F(TerritoryScript, EmpireIdsAreTruncatedTowardZero) {
    EXPECT_EQ(Run(R"lua(
        for _, case in ipairs({ {2.9, 2}, {-1.5, -1}, {7, 7}, {0.5, 0} }) do
          local g, at = lattice(4, 1, 10, false)
          local borders = g:Flood({ {at(0, 0), case[1], 1}, {at(3, 0), 100, 1} })
          eq(at(0, 0):GetScoreF(), case[2], "seed of " .. case[1])
          eq(at(1, 0):GetScoreF(), case[2], "claim of " .. case[1])
          local ids = {}
          for _, b in ipairs(borders) do ids[b.empireID] = true end
          eq(ids[case[2]], true, "a border of empire " .. case[2])
        end
    )lua"), "");
}

TEST_F(TerritoryScript, AClaimMayCostExactlyTheLimitButNoMore) {
    // A row 45 wu apart: the steps cost 45, 90, 135, 180 on top of the seed's cost.
    EXPECT_EQ(Run(R"lua(
        for _, case in ipairs({ {0, 4}, {0.5, 3}, {-45, 5}, {-0.5, 4}, {135, 1}, {200, 1} }) do
          local g, at = lattice(5, 1, 45, false)
          g:Flood({ {at(0, 0), 1, case[1]} })
          local claimed = 0
          for x = 0, 4 do if at(x, 0):GetScoreF() == 1 then claimed = claimed + 1 end end
          eq(claimed, case[2], "claimed from a starting cost of " .. case[1])
          eq(at(0, 0):GetScoreG(), case[1], "the seed keeps its starting cost")
          if case[2] >= 2 then eq(at(1, 0):GetScoreG(), case[1] + 45, "cost of the first step") end
        end
    )lua"), "");
}

TEST_F(TerritoryScript, NodesReachedAtNoCostNeverCountAsInside) {
    // A B C D in a row, empire 1 from A, empire 2 from D. With a positive
    // cost B lies on empire 1's border (E outside). With A at cost 0, A
    // counts as outside for B too, so B is unclaimed (E and W outside) and
    // empire 1 draws no border. At -100 empire 1 takes C as well, and its
    // nodes, all at costs below 0, see each other as outside: C, next to
    // empire 2, is unclaimed.
    EXPECT_EQ(Run(R"lua(
        for _, case in ipairs({ {1, 1, 1, 1}, {0, 0, 1, 0}, {-100, 0, 2, 0} }) do
          local g, at = lattice(4, 1, 10, false)
          local borders = g:Flood({ {at(0, 0), 1, case[1]}, {at(3, 0), 2, 1} })
          local lines = 0
          for _, b in ipairs(borders) do if b.empireID == 1 then lines = lines + 1 end end
          eq(lines, case[2], "empire 1 borders with cost " .. case[1])
          eq(at(case[3], 0):GetScoreF(), case[4], "node " .. case[3] .. " with cost " .. case[1])
        end
    )lua"), "");
}

TEST_F(TerritoryScript, DisabledNodesAreFloodedLikeAnyOther) {
    EXPECT_EQ(Run(R"lua(
        local g, at = lattice(3, 1, 10, false)
        at(1, 0):SetDisabled(true)
        g:Flood({ {at(0, 0), 3, 1} })
        eq(at(1, 0):GetScoreF(), 3, "the disabled node")
        eq(at(2, 0):GetScoreF(), 3, "the node behind it")
        eq(at(2, 0):GetScoreG(), 21, "cost through it")
    )lua"), "");
}

TEST_F(TerritoryScript, TheFirstEmpireOffTheFrontierWinsUnlessAnotherOffersLess) {
    // A m B in a row 10 wu apart: seeds in table order, each {empire, cost}.
    EXPECT_EQ(Run(R"lua(
        for _, case in ipairs({
            { {1, 1}, {2, 1}, 1, 11 },   -- equal offers: the first off the frontier keeps it
            { {2, 1}, {1, 1}, 2, 11 },   -- the other way round
            { {1, 5}, {2, 1}, 2, 11 },   -- a strictly lower cost moves the waiting node
            { {1, 1}, {2, 5}, 1, 11 },   -- a higher one does not
          }) do
          local g, at = lattice(3, 1, 10, false)
          local a, b = case[1], case[2]
          local ends = { [1] = at(0, 0), [2] = at(2, 0) }
          g:Flood({ {ends[a[1]], a[1], a[2]}, {ends[b[1]], b[1], b[2]} })
          eq(at(1, 0):GetScoreF(), case[3], "middle node's empire")
          eq(at(1, 0):GetScoreG(), case[4], "middle node's cost")
        end
        -- Once taken off, a node is never changed: m is taken from A before
        -- B's cheaper way round (B x y m) comes in.
        local g = nav.Create(10)
        local A = g:CreateNode(Vector(0, 0, 0), up)
        local m = g:CreateNode(Vector(10, 0, 0), up)
        local y = g:CreateNode(Vector(10, 10, 0), up)
        local x = g:CreateNode(Vector(10, 20, 0), up)
        local B = g:CreateNode(Vector(10, 30, 0), up)
        A:ConnectTo(m, nav.EAST); m:ConnectTo(y, nav.NORTH); y:ConnectTo(x, nav.NORTH); x:ConnectTo(B, nav.NORTH)
        g:Flood({ {A, 1, 50}, {B, 2, 0.5} })
        eq(m:GetScoreF(), 1, "m taken off for empire 1")
        eq(m:GetScoreG(), 60, "at its first cost")
        eq(y:GetScoreF(), 2, "y reached first by empire 2")
    )lua"), "");
}

TEST_F(TerritoryScript, StraightBordersRunAlongTheRowsAndTheEdgeIsNoBorder) {
    // Eight directions, empire 1 below y = 20, empire 2 from y = 20 up: rule 8
    // links each of empire 1's top-row nodes between its W and E neighbours,
    // rule 6 each of empire 2's bottom-row nodes between E and W. A wall cut
    // inside empire 1 changes nothing, and the grid's edge never turns a
    // border: only the two facing rows appear.
    EXPECT_EQ(Run(R"lua(
        for _, wall in ipairs({ false, true }) do
          local g, at = lattice(5, 4, 10, true)
          if wall then at(1, 0):RemoveConnection(nav.EAST); at(1, 0):RemoveConnection(nav.NORTHEAST) end
          local seeds = {}
          for y = 0, 3 do for x = 0, 4 do seeds[#seeds + 1] = { at(x, y), y < 2 and 1 or 2, 1 } end end
          local borders = g:Flood(seeds)
          local got = {}
          for _, b in ipairs(borders) do got[b.empireID] = (got[b.empireID] and got[b.empireID] .. " | " or "") .. line(b) end
          eq(count(borders), 2, "two borders")
          eq(got[1], "40,10 30,10 20,10 10,10 0,10", "empire 1, from its last node back")
          eq(got[2], "0,20 10,20 20,20 30,20 40,20", "empire 2, from its last node back")
        end
    )lua"), "");
}

TEST_F(TerritoryScript, ANodeWithOnlyItsNorthOutsideIsLinkedBetweenItsNorthernCorners) {
    // Empire 1 holds a 3 x 3 block and its north-west and north-east corner
    // nodes carry on into a row above; only the middle node above is empire
    // 2. The node below it has only N outside (rule 1): it links between its
    // NW and NE neighbours, which join it into one chain with them.
    EXPECT_EQ(Run(R"lua(
        local g, at = lattice(3, 4, 10, true)
        local seeds = {}
        for y = 0, 3 do for x = 0, 2 do seeds[#seeds + 1] = { at(x, y), (x == 1 and y == 3) and 2 or 1, 1 } end end
        local borders = g:Flood(seeds)
        local found = false
        for _, b in ipairs(borders) do
          if b.empireID == 1 and string.find(line(b), "10,20", 1, true) then
            found = true
            local text = line(b)
            eq(string.find(text, "0,30 10,20 20,30", 1, true) ~= nil or string.find(text, "20,30 10,20 0,30", 1, true) ~= nil, true,
               "10,20 between its corners in " .. text)
          end
        end
        eq(found, true, "the node below empire 2 lies on a border")
    )lua"), "");
}

TEST_F(TerritoryScript, AClosedRingRepeatsItsFirstPosition) {
    // Empire 2 holds a 3 x 3 block inside empire 1's 7 x 7: both borders are
    // rings round it.
    EXPECT_EQ(Run(R"lua(
        local g, at = lattice(7, 7, 10, true)
        local seeds = {}
        for y = 0, 6 do for x = 0, 6 do
          local inner = x >= 2 and x <= 4 and y >= 2 and y <= 4
          seeds[#seeds + 1] = { at(x, y), inner and 2 or 1, 1 }
        end end
        local borders = g:Flood(seeds)
        local rings = 0
        for _, b in ipairs(borders) do
          local n = #b
          if n > 2 and b[1] == b[n] then
            rings = rings + 1
            for i = 1, n - 1 do
              local d = b[i + 1] - b[i]
              eq(math.abs(d.x) <= 10 and math.abs(d.y) <= 10 and (d.x ~= 0 or d.y ~= 0), true, "neighbours along the ring")
            end
          end
        end
        eq(rings >= 1, true, "a ring")
    )lua"), "");
}

TEST_F(TerritoryScript, SeedsOfAnotherNavOrRemovedAreNotTaken) {
    EXPECT_EQ(Run(R"lua(
        local g, at = lattice(2, 1, 10, false)
        local h, hat = lattice(2, 1, 10, false)
        h:Flood({ {hat(0, 0), 5, 1} })
        eq(next(g:Flood({ {hat(0, 0), 1, 1} })), nil, "another Nav's node")
        eq(hat(0, 0):GetScoreF(), 5, "that Nav's claims stay")
        eq(hat(1, 0):GetScoreF(), 5, "all of them")
        local gone = at(1, 0)
        g:RemoveNode(gone)
        g:Flood({ {gone, 1, 1} })
        eq(at(0, 0):GetScoreF(), 0, "a removed node claims nothing")
    )lua"), "");
}

TEST_F(TerritoryScript, ScriptCodeRunDuringTheCallMayUseTheModule) {
    // An __index function runs while the seeds are read and the Vector
    // constructor while the borders are pushed; both call back into the
    // module, whose lock must not be held then.
    EXPECT_EQ(Run(R"lua(
        local g, at = lattice(4, 1, 10, false)
        local made = Vector
        local calls = 0
        Vector = function(x, y, z) calls = calls + g:GetNodeTotal() + g:GetTerritory(made(x, y, z)); return made(x, y, z) end
        local seed = setmetatable({}, { __index = function(_, k)
          calls = calls + g:GetNodeTotal()
          return ({ at(0, 0), 1, 1 })[k]
        end })
        local borders = g:Flood({ seed, {at(3, 0), 2, 1} })
        eq(count(borders), 2, "borders")
        eq(calls > 0, true, "script code ran")
        Vector = made
    )lua"), "");
}

TEST_F(TerritoryScript, GetTerritoryTellsTheEmpireOfTheClosestNode) {
    EXPECT_EQ(Run(R"lua(
        local g, at = lattice(4, 1, 10, false)
        g:Flood({ {at(0, 0), 3, 1}, {at(3, 0), -7, 1} })
        eq(g:GetTerritory(Vector(0, 0, 0)), 0, "not generated")
        eq(at(0, 0):GetScoreF(), 3, "claimed all the same")
        probe.MarkGenerated(g)
        eq(g:GetTerritory(Vector(-100, 2, 0)), 3, "west end")
        eq(g:GetTerritory(Vector(12, 0, 0)), 3, "near the second node")
        eq(g:GetTerritory(Vector(29, 0, 0)), -7, "near the third node")
        local empty = nav.Create(10)
        probe.MarkGenerated(empty)
        eq(empty:GetTerritory(Vector(0, 0, 0)), 0, "no node at all")

        -- A path search resets the territory: with start equal to end it
        -- reaches nothing, and afterwards every place reads 0.
        eq(probe.Search(g, at(0, 0), at(0, 0)), false, "no path from a node to itself")
        for x = 0, 3 do eq(g:GetTerritory(at(x, 0):GetPos()), 0, "after the search, node " .. x) end
        -- A search that runs leaves its own scores, which GetTerritory reads as they are.
        g:Flood({ {at(0, 0), 3, 1} })
        eq(probe.Search(g, at(0, 0), at(3, 0)), true, "a path")
        for x = 0, 3 do
          local f = at(x, 0):GetScoreF()
          eq(g:GetTerritory(at(x, 0):GetPos()), f >= 0 and math.floor(f) or math.ceil(f), "the search's score at " .. x)
        end
    )lua"), "");
}

TEST_F(TerritoryScript, EachErrorLeavesTheNavUsableAndItsLockFree) {
    // Each error names the faulty entry after the text: entries are counted
    // in the order they are read, keys 1..n first, then the others.
    const int objects = host_->LiveObjects();
    EXPECT_EQ(Run(R"lua(
        local notTable = "Nav:Flood value is not a table.\n"
        local incorrect = "Nav:Flood table values incorrect, expected (node,number,number).\n"
        local g, at = lattice(3, 1, 10, false)
        local n = at(0, 0)
        for i, case in ipairs({
            { {1}, notTable, 1 },
            { {"seed"}, notTable, 1 },
            { { {n, 1, 1}, true }, notTable, 2 },
            { { {n, 1, 1}, {n, 2, 1}, [7] = 5 }, notTable, 3 },
            { { red = false }, notTable, 1 },
            { { {} }, incorrect, 1 },
            { { {n, 1} }, incorrect, 1 },
            { { {n, "1", 2} }, incorrect, 1 },
            { { {1, 1, 1} }, incorrect, 1 },
            { { {n, 1, 1, extra = 1}, {Vector(0, 0, 0), 1, 1} }, incorrect, 2 },
          }) do
          local ok, err = pcall(g.Flood, g, case[1])
          eq(ok, false, "case " .. i .. " raised")
          local text = case[2] .. "(entry " .. case[3] .. ")"
          eq(type(err), "string", "case " .. i .. " text")
          eq(err:sub(-#text), text, "case " .. i .. " text")
          eq(probe.LockFree(g), true, "case " .. i .. " lock free")
          eq(count(g:Flood({ {at(2, 0), 9, 1} })), 0, "case " .. i .. ": the Nav floods again")
          eq(at(0, 0):GetScoreF(), 9, "case " .. i .. ": claimed")
        end
        -- The seeds taken before a faulty entry stay on the frontier: claimed
        -- with their cost, not flooded on.
        pcall(g.Flood, g, { {at(0, 0), 4, 2}, 5 })
        eq(at(0, 0):GetScoreF(), 4, "seed before the fault")
        eq(at(0, 0):GetScoreG(), 2, "its cost")
        eq(at(1, 0):GetScoreF(), 0, "nothing flooded")
    )lua"), "");
    EXPECT_EQ(host_->LiveObjects(), objects) << "every object given back";
}

TEST_F(TerritoryScript, AnErrorRaisedWhileASeedIsReadGivesBackWhatWasTaken) {
    // A seed whose __index raises, among 2000, at the first, a middle and the
    // last entry and on each of its three keys: the script gets that error,
    // and the entry list and every object read are given back (under
    // LeakSanitizer the list itself would show as a leak).
    const int objects = host_->LiveObjects();
    EXPECT_EQ(Run(R"lua(
        local g, at = lattice(3, 1, 10, false)
        for _, place in ipairs({ 1, 1000, 2000 }) do
          for key = 1, 3 do
            local seeds = {}
            for i = 1, 2000 do seeds[i] = { at(i % 3, 0), 1 + i % 2, 1 } end
            seeds[place] = setmetatable({}, { __index = function(_, k)
              if k == key then error("no key " .. k .. " here") end
              return ({ at(0, 0), 1, 1 })[k]
            end })
            local ok, err = pcall(g.Flood, g, seeds)
            eq(ok, false, "raised at " .. place .. ", key " .. key)
            eq(string.find(err, "no key " .. key .. " here", 1, true) ~= nil, true, "the script's error: " .. tostring(err))
            eq(probe.LockFree(g), true, "lock free")
          end
        end
        eq(count(g:Flood({ {at(0, 0), 1, 1}, {at(2, 0), 2, 1} })), 2, "the Nav floods again")
    )lua"), "");
    EXPECT_EQ(host_->LiveObjects(), objects) << "every object given back";
}

TEST_F(TerritoryScript, ANodeToBeLinkedWhileItHoldsAChainKeepsIt) {
    // Four directions: X has E and S outside (rule 27) and starts a chain.
    // Y above it has E and W outside (rule 49): it is unclaimed and queues X,
    // whose N is now outside too (rule 33): X is to be linked again while it
    // holds its chain. That link is left out: X stays the one-node chain it
    // was, and the flood returns every border, the same on a second flood.
    EXPECT_EQ(Run(R"lua(
        local g = nav.Create(10)
        local function node(x, y) return g:CreateNode(Vector(x * 10, y * 10, 0), up) end
        local X, Y, Ye, Yw, Xe, Xw, Xs = node(1, 0), node(1, 1), node(2, 1), node(0, 1), node(2, 0), node(0, 0), node(1, -1)
        X:ConnectTo(Y, nav.NORTH); X:ConnectTo(Xe, nav.EAST); X:ConnectTo(Xw, nav.WEST); X:ConnectTo(Xs, nav.SOUTH)
        Y:ConnectTo(Ye, nav.EAST); Y:ConnectTo(Yw, nav.WEST)
        local seeds = { {X, 1, 1}, {Ye, 2, 1}, {Yw, 2, 1}, {Xe, 2, 1}, {Xs, 2, 1} }
        local function describe(borders)
          local out = {}
          for i, b in ipairs(borders) do out[i] = b.empireID .. ":" .. line(b) end
          return table.concat(out, " | ")
        end
        local ok, borders = pcall(g.Flood, g, seeds)
        eq(ok, true, "flooded: " .. tostring(borders))
        eq(describe(borders), "1:10,0 | 2:20,10 | 2:0,10 | 2:20,0 | 2:10,-10", "one-node chains in the order made")
        eq(Y:GetScoreF(), 0, "Y unclaimed")
        eq(X:GetScoreF(), 1, "X keeps its claim")
        eq(Xw:GetScoreF(), 1, "Xw claimed from X")
        eq(probe.LockFree(g), true, "lock free")
        eq(describe(g:Flood(seeds)), describe(borders), "a second flood gives the same")
    )lua"), "");
}

TEST_F(TerritoryScript, FloodsRunBesideSearchesAndWaitForGenerationStepsOfTheSameNav) {
    // Run under ThreadSanitizer too: the searches on their thread and Flood
    // and GetTerritory here share the Nav's lock and hand their scores to the
    // Nav under its scores mutex; a generation step holds the lock alone.
    EngineWorld engine(0);
    ASSERT_TRUE(engine.Ready()) << engine.Error();
    engine.world.LoadDefaultArena();
    EXPECT_EQ(Run(R"lua(
        local g, at = lattice(30, 30, 10, true)
        probe.MarkGenerated(g)
        probe.StartSearches(g, at(0, 0), at(29, 29), 40)
        for i = 1, 40 do
          local borders = g:Flood({ {at(0, 0), 1, 1}, {at(29, 29), 2, 1}, {at(0, 29), 3, 1} })
          eq(count(borders) > 0, true, "borders while searches run")
          local t = g:GetTerritory(Vector(0, 0, 0))
          -- The flood's empire, or the start score a search left meanwhile
          -- (its Manhattan estimate to the far corner).
          eq(t == 1 or t == 580, true, "territory or a search's score, got " .. t)
        end
        probe.Join()
        eq(probe.LockFree(g), true, "lock free")

        local arena = nav.Create(32)
        arena:AddWalkableSeed(Vector(0, 0, 0.1), up)
        probe.StartGeneration(arena)
        local floods = 0
        while not arena:IsGenerated() do
          local nodes = arena:GetNodes()
          if #nodes > 0 then
            -- A grid cut short anywhere floods like a finished one.
            arena:Flood({ {nodes[1], 1, 1}, {nodes[#nodes], 2, 1} })
            floods = floods + 1
          end
          local t = arena:GetTerritory(Vector(0, 0, 0))
          eq(t == 0 or arena:IsGenerated(), true, "nothing to tell before the grid is complete")
        end
        probe.Join()
        local nodes = arena:GetNodes()
        arena:Flood({ {nodes[1], 1, 1} })
        eq(arena:GetTerritory(nodes[1]:GetPos()), 1, "after the run")
    )lua"), "");
    // The world goes with this scope: no run may still be tracing it.
    ProbeJoin(nullptr);
}
