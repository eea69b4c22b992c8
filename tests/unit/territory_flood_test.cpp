// The territory flood's core: the rule table, entry by entry and column by
// column, against the tracing rules as written (the literal flood's own
// copy), InTerritory, chain linking, the links left out at nodes that already
// end a chain, the bounds of the tracing pass and the output walk, and the
// whole flood against the literal version on randomised grids and real maps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../support/test_services.h"
#include "../support/engine_world.h"
#include "../support/literal_flood.h"
#include "generation/generation.h"
#include "graph/nav.h"
#include "pathfinding/search.h"
#include "territory/border_rules.h"
#include "territory/flood.h"

namespace {

// ------------------------------------------------------------------ rules as written

// Every column of the module's table against the rules as written (the
// literal flood's own copy, with the actions read from their words).
TEST(BorderRules, EveryEntryIsTheWrittenRule) {
    ASSERT_EQ(kBorderRuleCount, literal::kWrittenRuleCount);
    for (std::size_t i = 0; i < kBorderRuleCount; ++i) {
        const literal::WrittenRule& written = literal::kWrittenRules[i];
        const literal::Rule& truth = literal::Rules()[i];
        const BorderRule& rule = kBorderRules[i];
        const std::string what = "rule " + std::to_string(written.number);
        ASSERT_EQ(written.number, static_cast<int>(i + 1)) << what;
        // The written table agrees with itself: the mask covers the neighbours
        // named outside and inside, and the value sets those outside.
        const uint8_t outside = literal::Bits(written.outside), inside = literal::Bits(written.inside);
        EXPECT_EQ(outside & inside, 0) << what;
        EXPECT_EQ(written.mask, outside | inside) << what;
        EXPECT_EQ(written.value, outside) << what;
        // The module's entry, column by column.
        EXPECT_EQ(rule.mask, truth.mask) << what;
        EXPECT_EQ(rule.value, truth.value) << what;
        EXPECT_EQ(rule.further, truth.further) << what;
        EXPECT_EQ(rule.action, truth.action) << what;
        EXPECT_EQ(rule.neighbour, truth.neighbour) << what;
        EXPECT_EQ(rule.previous, truth.previous) << what;
        EXPECT_EQ(rule.next, truth.next) << what;
        EXPECT_EQ(rule.queue[0], truth.queue[0]) << what;
        EXPECT_EQ(rule.queue[1], truth.queue[1]) << what;
    }
}

TEST(BorderRules, TheWrittenActionsReadAsStated) {
    // A few rules read by hand, one of each kind of action: the reader of the
    // written words is itself right.
    struct Case {
        int number;
        BorderAction action;
        int neighbour, previous, next, queue0, queue1;
        uint8_t further;
    };
    const Case cases[] = {
        {1, BORDER_LINK_NODE, -1, NORTHWEST, NORTHEAST, -1, -1, 0},
        {29, BORDER_LINK_NODE, -1, EAST, NORTH, -1, -1, 0x10},
        {38, BORDER_UNCLAIM_LINK_NEIGHBOUR, WEST, NORTH, SOUTH, -1, -1, 0},
        {49, BORDER_UNCLAIM_QUEUE, -1, -1, -1, NORTH, SOUTH, 0},
        {54, BORDER_UNCLAIM_QUEUE, -1, -1, -1, NORTH, -1, 0},
    };
    for (const Case& c : cases) {
        const literal::Rule& rule = literal::Rules()[static_cast<std::size_t>(c.number - 1)];
        EXPECT_EQ(rule.action, c.action) << c.number;
        EXPECT_EQ(rule.neighbour, c.neighbour) << c.number;
        EXPECT_EQ(rule.previous, c.previous) << c.number;
        EXPECT_EQ(rule.next, c.next) << c.number;
        EXPECT_EQ(rule.queue[0], c.queue0) << c.number;
        EXPECT_EQ(rule.queue[1], c.queue1) << c.number;
        EXPECT_EQ(rule.further, c.further) << c.number;
    }
}

TEST(BorderRules, OfTheOutsideBytesMostLinkTheNodeAndAQuarterDoNothing) {
    int linkNode = 0, linkNeighbour = 0, queue = 0, nothing = 0;
    for (int byte = 0; byte < 256; ++byte) {
        const uint8_t outside = static_cast<uint8_t>(byte);
        const BorderRule* rule = FirstMatchingRule(outside);
        EXPECT_EQ(rule, FirstMatchingRuleByScan(outside)) << byte;
        // The same rule, by its place, as the written rules give.
        const literal::Rule* truth = literal::FirstMatch(outside);
        ASSERT_EQ(rule == nullptr, truth == nullptr) << byte;
        if (rule) {
            EXPECT_EQ(rule - kBorderRules, truth - literal::Rules().data()) << byte;
        }
        if (!rule || !RuleActs(*rule, outside)) ++nothing;
        else if (rule->action == BORDER_LINK_NODE) ++linkNode;
        else if (rule->action == BORDER_UNCLAIM_LINK_NEIGHBOUR) ++linkNeighbour;
        else ++queue;
    }
    EXPECT_EQ(linkNode, 164);
    EXPECT_EQ(linkNeighbour, 4);
    EXPECT_EQ(queue, 23);
    EXPECT_EQ(nothing, 65);
}

// ------------------------------------------------------------------ hand-made grids

const Vector kUp(0, 0, 1);

bool Same(const Vector& a, const Vector& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
double Distance(const Vector& a, const Vector& b) {
    return std::hypot(static_cast<double>(a.x) - b.x, static_cast<double>(a.y) - b.y, static_cast<double>(a.z) - b.z);
}

// A lattice of width x height nodes `spacing` wu apart, linked in all eight
// directions; cells listed row by row from the south-west corner. Its flood
// state is begun once the lattice stands.
struct Lattice {
    Nav* nav = nullptr;
    int width = 0, height = 0;
    std::vector<Node*> cells;
    FloodState state;

    Lattice(int w, int h, float spacing, bool diagonal) : width(w), height(h) {
        nav = ConstructNav(static_cast<int32_t>(spacing), TestServices());
        nav->numDirections = diagonal ? 8 : 4;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                Node* node = ConstructNode(Vector(x * spacing, y * spacing, 0), kUp, nullptr);
                AppendNode(nav, node);
                cells.push_back(node);
            }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int d = 0; d < 8; ++d)
                    if (diagonal || d < 4) Connect(x, y, d);
        BeginFlood(nav, &state);
    }
    ~Lattice() { FreeNav(nav); }
    Node* At(int x, int y) const {
        return x >= 0 && y >= 0 && x < width && y < height ? cells[static_cast<std::size_t>(y * width + x)] : nullptr;
    }
    int32_t Id(int x, int y) const { return At(x, y) ? At(x, y)->id : kNoFloodNode; }
    void Connect(int x, int y, int d) {
        Node* a = At(x, y);
        Node* b = At(x + kDirectionStepX[d], y + kDirectionStepY[d]);
        if (!a || !b) return;
        a->connections[d] = b;
        b->connections[OppositeDirection(d)] = a;
    }
    void Claim(int x, int y, float empire, float cost = 1.0f) { state.Claim(Id(x, y), empire, cost); }
};

TEST(InTerritory, MissingLinksAreInsideAndOnlyReachedNodesOfTheEmpireCount) {
    struct Case {
        const char* what;
        bool linked;
        float neighbourEmpire, neighbourCost;
        bool inside;
    };
    const Case cases[] = {
        {"no connection (grid edge or wall)", false, 0, 0, true},
        {"same empire, reached", true, 3, 10, true},
        {"same empire, cost 0", true, 3, 0, false},
        {"same empire, cost below 0", true, 3, -1, false},
        {"other empire", true, 4, 10, false},
        {"reached by no seed", true, 0, 0, false},
    };
    for (const Case& c : cases) {
        Lattice grid(2, 1, 10, false);
        if (!c.linked) grid.At(0, 0)->connections[EAST] = nullptr;
        grid.Claim(1, 0, c.neighbourEmpire, c.neighbourCost);
        EXPECT_EQ(InTerritory(&grid.state, grid.Id(0, 0), EAST, 3.0f), c.inside) << c.what;
    }
    // A link to another Nav's node is outside: the flood may not look at it.
    Lattice grid(1, 1, 10, false), other(1, 1, 10, false);
    other.Claim(0, 0, 3, 10);
    grid.At(0, 0)->connections[EAST] = other.At(0, 0);
    EXPECT_FALSE(InTerritory(&grid.state, grid.Id(0, 0), EAST, 3.0f));
}

TEST(LinkBorderNode, StartsExtendsClosesAndJoinsChains) {
    // Starting: neither neighbour holds a chain.
    {
        Lattice grid(3, 1, 10, false);
        BorderChainList chains;
        ASSERT_EQ(LinkBorderNode(&grid.state, grid.Id(1, 0), WEST, EAST, &chains), Status::kOk);
        ASSERT_EQ(chains.Records().size(), 1u);
        EXPECT_EQ(grid.state.Chain(grid.Id(1, 0)), 0);
        EXPECT_EQ(chains.Records()[0].first, grid.Id(1, 0));
        EXPECT_EQ(chains.Records()[0].last, grid.Id(1, 0));
        // Linking it again is refused and changes nothing.
        EXPECT_EQ(LinkBorderNode(&grid.state, grid.Id(1, 0), WEST, EAST, &chains), Status::kBorderNotNull);
        EXPECT_EQ(chains.Records().size(), 1u);
    }
    // West to east along a row: each node goes after the chain's last.
    {
        Lattice grid(4, 1, 10, false);
        BorderChainList chains;
        for (int x = 0; x < 4; ++x) ASSERT_EQ(LinkBorderNode(&grid.state, grid.Id(x, 0), WEST, EAST, &chains), Status::kOk);
        ASSERT_EQ(chains.Records().size(), 1u);
        const BorderChain& chain = chains.Records()[0];
        EXPECT_EQ(chain.first, grid.Id(0, 0));
        EXPECT_EQ(chain.last, grid.Id(3, 0));
        EXPECT_EQ(grid.state.Chain(grid.Id(0, 0)), 0);
        EXPECT_EQ(grid.state.Chain(grid.Id(3, 0)), 0);
        EXPECT_EQ(grid.state.Chain(grid.Id(1, 0)), kNoFloodNode);
        EXPECT_EQ(grid.state.Chain(grid.Id(2, 0)), kNoFloodNode);
        EXPECT_EQ(grid.state.BorderPrev(grid.Id(2, 0)), grid.Id(1, 0));
        EXPECT_EQ(grid.state.BorderNext(grid.Id(2, 0)), grid.Id(3, 0));
        const BorderLine line = WalkBorderChain(grid.state, chain, grid.nav->nodes.Count());
        ASSERT_EQ(line.positions.size(), 4u);
        EXPECT_EQ(line.positions[0].x, 30);  // from the last node backwards
        EXPECT_EQ(line.positions[3].x, 0);
    }
    // East to west with the same directions: each node goes before the first.
    {
        Lattice grid(3, 1, 10, false);
        BorderChainList chains;
        for (int x = 2; x >= 0; --x) ASSERT_EQ(LinkBorderNode(&grid.state, grid.Id(x, 0), WEST, EAST, &chains), Status::kOk);
        ASSERT_EQ(chains.Records().size(), 1u);
        EXPECT_EQ(chains.Records()[0].first, grid.Id(0, 0));
        EXPECT_EQ(chains.Records()[0].last, grid.Id(2, 0));
        EXPECT_EQ(grid.state.BorderPrev(grid.Id(1, 0)), grid.Id(0, 0));
    }
    // Two chains joined by the node between them; the second record leaves the list.
    {
        Lattice grid(5, 1, 10, false);
        BorderChainList chains;
        for (int x : {0, 1, 3, 4}) ASSERT_EQ(LinkBorderNode(&grid.state, grid.Id(x, 0), WEST, EAST, &chains), Status::kOk);
        ASSERT_EQ(chains.Records().size(), 2u);
        ASSERT_EQ(LinkBorderNode(&grid.state, grid.Id(2, 0), WEST, EAST, &chains), Status::kOk);
        const BorderChain& joined = chains.Records()[0];
        EXPECT_TRUE(chains.Records()[1].merged);
        EXPECT_FALSE(joined.merged);
        EXPECT_EQ(joined.first, grid.Id(0, 0));
        EXPECT_EQ(joined.last, grid.Id(4, 0));
        EXPECT_EQ(grid.state.Chain(grid.Id(4, 0)), 0);
        EXPECT_EQ(grid.state.Chain(grid.Id(2, 0)), kNoFloodNode);
        EXPECT_EQ(grid.state.Chain(grid.Id(3, 0)), kNoFloodNode);
        EXPECT_EQ(WalkBorderChain(grid.state, joined, 5).positions.size(), 5u);
    }
    // A ring round a 2 x 2 block, closed by its fourth node.
    {
        Lattice grid(2, 2, 10, false);
        BorderChainList chains;
        // Clockwise seen from above: (0,0) -> (0,1) -> (1,1) -> (1,0) -> (0,0).
        ASSERT_EQ(LinkBorderNode(&grid.state, grid.Id(0, 0), EAST, NORTH, &chains), Status::kOk);
        ASSERT_EQ(LinkBorderNode(&grid.state, grid.Id(0, 1), SOUTH, EAST, &chains), Status::kOk);
        ASSERT_EQ(LinkBorderNode(&grid.state, grid.Id(1, 1), WEST, SOUTH, &chains), Status::kOk);
        ASSERT_EQ(LinkBorderNode(&grid.state, grid.Id(1, 0), NORTH, WEST, &chains), Status::kOk);
        ASSERT_EQ(chains.Records().size(), 1u);
        const BorderChain& ring = chains.Records()[0];
        EXPECT_EQ(ring.first, grid.Id(1, 0));
        EXPECT_EQ(ring.last, grid.Id(1, 0));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) EXPECT_EQ(grid.state.Chain(grid.Id(x, y)), x == 1 && y == 0 ? 0 : kNoFloodNode);
        const BorderLine line = WalkBorderChain(grid.state, ring, 4);
        ASSERT_EQ(line.positions.size(), 5u);
        EXPECT_TRUE(Same(line.positions.front(), line.positions.back()));
        EXPECT_TRUE(Same(line.positions[1], grid.At(1, 1)->pos));  // backwards along the prev links
    }
}

TEST(WalkBorderChain, EndsAfterAsManyPositionsAsTheNavHasNodes) {
    // A walk from (0,0) that runs into the loop (1,0) <-> (2,0) and never
    // comes back, as a node linked twice can leave it.
    Lattice grid(3, 1, 10, false);
    const int32_t a = grid.Id(0, 0), b = grid.Id(1, 0), c = grid.Id(2, 0);
    for (int32_t id : {a, b, c}) grid.state.Meet(id);
    grid.state.SetBorderPrev(a, b);
    grid.state.SetBorderPrev(b, c);
    grid.state.SetBorderPrev(c, b);
    const BorderChain chain{a, a, false};
    const BorderLine line = WalkBorderChain(grid.state, chain, grid.nav->nodes.Count());
    ASSERT_EQ(line.positions.size(), 3u);
    EXPECT_TRUE(Same(line.positions[2], grid.At(2, 0)->pos));
}

TEST(TraceBorders, TwoNodesThatQueueEachOtherAreHandledABoundedNumberOfTimes) {
    // Four directions, three rows: the middle pair is unclaimed (empire 0 with
    // a cost), the rows above and below belong to empire 1. Each middle node
    // has N and S outside and everything else inside (the diagonals and the
    // row's ends are missing links), which is rule 50: queue E and W.
    Lattice grid(2, 3, 10, false);
    for (int x = 0; x < 2; ++x) {
        grid.Claim(x, 0, 1);
        grid.Claim(x, 1, 0, 5);
        grid.Claim(x, 2, 1);
    }
    std::vector<int32_t> candidates = {grid.Id(0, 1)};
    BorderChainList chains;
    ASSERT_EQ(TraceBorders(&grid.state, &candidates, &chains), 0u);
    // Each of the two was handled kMaxBorderVisits times and queued the other
    // each time; the last entry was skipped.
    EXPECT_EQ(candidates.size(), static_cast<std::size_t>(2 * kMaxBorderVisits + 1));
    EXPECT_TRUE(chains.Records().empty());
}

TEST(TraceBorders, ANodeThatAlreadyEndsAChainKeepsItAndTheTracingGoesOn) {
    // Empire 2 holds the north-middle and north-east nodes of a 3 x 3
    // lattice, empire 1 the rest. The middle node has N and NE outside (rule
    // 9: link it between NW and E) but already holds a one-node chain: the
    // link is left out and counted. The east node is traced next as usual:
    // N and NW outside (rule 16) link it between W, the middle node, whose
    // chain it extends, and NE (none).
    Lattice grid(3, 3, 10, true);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) grid.Claim(x, y, y == 2 && x > 0 ? 2.0f : 1.0f);
    const int32_t middle = grid.Id(1, 1);
    const int32_t east = grid.Id(2, 1);
    FloodState& state = grid.state;
    BorderChainList chains;
    ASSERT_EQ(LinkBorderNode(&state, middle, WEST, EAST, &chains), Status::kOk);
    const int32_t held = state.Chain(middle);
    ASSERT_NE(held, kNoFloodNode);
    std::vector<int32_t> candidates = {middle, east};
    EXPECT_EQ(TraceBorders(&state, &candidates, &chains), 1u);
    EXPECT_EQ(chains.Records().size(), 1u);
    EXPECT_EQ(state.Chain(middle), held);
    EXPECT_EQ(state.BorderPrev(middle), kNoFloodNode);
    EXPECT_EQ(state.BorderNext(middle), east);
    EXPECT_EQ(state.BorderPrev(east), middle);
    EXPECT_EQ(state.Chain(east), held);
    EXPECT_EQ(chains.Records()[static_cast<std::size_t>(held)].first, middle);
    EXPECT_EQ(chains.Records()[static_cast<std::size_t>(held)].last, east);
    EXPECT_EQ(state.Chain(grid.Id(0, 2)), kNoFloodNode);
    EXPECT_EQ(state.BorderNext(grid.Id(0, 2)), kNoFloodNode);
}

// Which neighbours of the node at (1, 1) of a 3 x 3 lattice a rule links it
// between: every neighbour is made a one-node chain first, so the node joins
// the chains of its previous and next neighbours.
struct RuleCase {
    const char* what;
    const char* outside;
    int previous, next;
};

TEST(TraceBorders, LinkRulesLinkTheNodeBetweenTheNamedNeighbours) {
    const RuleCase cases[] = {
        {"straight northern border (rule 8)", "N NE NW", WEST, EAST},
        {"single outside N (rule 1)", "N", NORTHWEST, NORTHEAST},
        {"straight southern border (rule 6)", "SE S SW", EAST, WEST},
        {"outer corner N W (rule 25)", "N W", SOUTHWEST, NORTHEAST},
        {"tip N E S (rule 33)", "N E S", NORTHWEST, SOUTHWEST},
        {"corner with S outside too (rule 29)", "SE W NW S", EAST, NORTH},
    };
    for (const RuleCase& c : cases) {
        Lattice grid(3, 3, 10, true);
        const uint8_t outside = literal::Bits(c.outside);
        BorderChainList chains;
        for (int bit = 0; bit < 8; ++bit) {
            const int d = kNeighbourBitDirection[bit];
            grid.Claim(1 + kDirectionStepX[d], 1 + kDirectionStepY[d], (outside >> bit) & 1 ? 2.0f : 1.0f);
            ASSERT_EQ(LinkBorderNode(&grid.state, grid.Id(1 + kDirectionStepX[d], 1 + kDirectionStepY[d]), d, d, &chains), Status::kOk);
        }
        grid.Claim(1, 1, 1);
        std::vector<int32_t> candidates = {grid.Id(1, 1)};
        ASSERT_EQ(TraceBorders(&grid.state, &candidates, &chains), 0u) << c.what;
        const int32_t node = grid.Id(1, 1);
        EXPECT_EQ(grid.state.BorderPrev(node), grid.Id(1 + kDirectionStepX[c.previous], 1 + kDirectionStepY[c.previous])) << c.what;
        EXPECT_EQ(grid.state.BorderNext(node), grid.Id(1 + kDirectionStepX[c.next], 1 + kDirectionStepY[c.next])) << c.what;
    }
    // A node with every neighbour outside matches no rule: nothing is done.
    Lattice grid(3, 3, 10, true);
    const uint8_t outside = 0xFF;
    for (int bit = 0; bit < 8; ++bit) {
        const int d = kNeighbourBitDirection[bit];
        grid.Claim(1 + kDirectionStepX[d], 1 + kDirectionStepY[d], (outside >> bit) & 1 ? 2.0f : 1.0f);
    }
    grid.Claim(1, 1, 1);
    std::vector<int32_t> candidates = {grid.Id(1, 1)};
    BorderChainList chains;
    ASSERT_EQ(TraceBorders(&grid.state, &candidates, &chains), 0u);
    EXPECT_TRUE(chains.Records().empty());
    EXPECT_EQ(grid.state.Empire(grid.Id(1, 1)), 1.0f);
}

// ------------------------------------------------------------------ against the literal flood

struct NodeState {
    float scoreF, scoreG;
    int cameFrom, borderPrev, borderNext;
    bool open, closed, holdsChain;
    bool operator==(const NodeState&) const = default;
};

int IdOf(const Node* node) { return node ? node->id : -1; }

struct Outcome {
    Status status = Status::kOk;
    std::size_t leftOut = 0;
    std::vector<NodeState> nodes;
    std::vector<int> closed;
    std::vector<BorderLine> lines;
};

// The module's flood as Flood runs it: the state's tables, and the scores
// as scripts read them on the nodes once the flood has written them. In
// `own` when given, else in the kept state, as Flood does (which then
// serves grids of every size one after another).
Outcome RunModule(Nav* nav, const std::vector<FloodSeed>& seeds, FloodState* own = nullptr) {
    const KeptFloodState kept;
    FloodState& state = own ? *own : *kept;
    BeginFlood(nav, &state);
    bool taken = false;
    for (const FloodSeed& seed : seeds) taken = AddFloodSeed(&state, seed) || taken;
    std::vector<BorderLine> lines;
    const std::size_t leftOut = taken ? FloodTerritory(&state, &lines) : 0;
    WriteFloodScores(nav, state, NextScoreOrder(nav));
    Outcome out;
    out.leftOut = leftOut;
    for (Node* n : nav->nodes) {
        const int32_t id = n->id;
        out.nodes.push_back({VisibleScoreF(n), VisibleScoreG(n), state.CameFrom(id), state.BorderPrev(id),
                             state.BorderNext(id), state.Open(id), state.Closed(id), state.Chain(id) != kNoFloodNode});
    }
    out.closed.assign(state.closedOrder.begin(), state.closedOrder.end());
    out.lines = std::move(lines);
    return out;
}

Outcome RunLiteral(Nav* nav, const std::vector<FloodSeed>& seeds, literal::Stats* stats = nullptr,
                   literal::ChainHolder holder = literal::ChainHolder::Raise) {
    literal::Stats own;
    if (!stats) stats = &own;
    const int before = stats->leftOut;
    std::vector<BorderLine> lines;
    literal::Tables tables;
    Outcome out;
    out.status = literal::Flood(nav, seeds, &lines, stats, holder, &tables);
    for (Node* n : nav->nodes) {
        const literal::Fields f = tables.Get(n);
        out.nodes.push_back({f.scoreF, f.scoreG, IdOf(f.cameFrom), IdOf(f.borderPrev), IdOf(f.borderNext), f.open,
                             f.closed, f.border != nullptr});
    }
    for (Node* n : tables.closedList) out.closed.push_back(n->id);
    out.lines = std::move(lines);
    out.leftOut = static_cast<std::size_t>(stats->leftOut - before);
    return out;
}

void ExpectSame(const Outcome& module, const Outcome& truth, const std::string& what) {
    ASSERT_EQ(module.status, truth.status) << what;
    ASSERT_EQ(module.leftOut, truth.leftOut) << what;
    ASSERT_EQ(module.nodes.size(), truth.nodes.size()) << what;
    for (std::size_t i = 0; i < truth.nodes.size(); ++i) ASSERT_TRUE(module.nodes[i] == truth.nodes[i]) << what << ": node " << i;
    ASSERT_EQ(module.closed, truth.closed) << what;
    ASSERT_EQ(module.lines.size(), truth.lines.size()) << what;
    for (std::size_t i = 0; i < truth.lines.size(); ++i) {
        EXPECT_EQ(module.lines[i].empireID, truth.lines[i].empireID) << what << ": line " << i;
        ASSERT_EQ(module.lines[i].positions.size(), truth.lines[i].positions.size()) << what << ": line " << i;
        for (std::size_t k = 0; k < truth.lines[i].positions.size(); ++k)
            ASSERT_TRUE(Same(module.lines[i].positions[k], truth.lines[i].positions[k])) << what << ": line " << i;
    }
}

// What a sound border holds: every position is that of a node reached by the
// flood and held by the border's empire (an unclaimed node holds 0), next to
// something outside that empire; each position is a neighbour (a connection)
// of the one before; no node comes twice, but for a ring's start repeated at
// its end. The faults found, by kind.
struct BorderFaults {
    int notANode = 0, notClaimed = 0, notOnTheBorder = 0, notNeighbours = 0, twice = 0;
    int Total() const { return notANode + notClaimed + notOnTheBorder + notNeighbours + twice; }
    void Add(const BorderFaults& more) {
        notANode += more.notANode;
        notClaimed += more.notClaimed;
        notOnTheBorder += more.notOnTheBorder;
        notNeighbours += more.notNeighbours;
        twice += more.twice;
    }
};

// The faults of `lines` against the claims of the flood that made them
// (`flood`'s nodes, by id).
BorderFaults FaultsOfBorders(const Nav* nav, const Outcome& flood, const std::vector<BorderLine>& lines) {
    BorderFaults faults;
    std::map<std::tuple<float, float, float>, Node*> at;
    for (Node* node : nav->nodes) at[{node->pos.x, node->pos.y, node->pos.z}] = node;
    auto of = [&](const Node* node) -> const NodeState& { return flood.nodes[static_cast<std::size_t>(node->id)]; };
    // As the tracing sees it: no link is inside, a link the flood may not
    // follow outside, else a reached node of the empire.
    auto inTerritory = [&](const Node* node, int d, float empire) {
        const Node* n = node->connections[d];
        if (!n) return true;
        if (!literal::Current(nav, n)) return false;
        return of(n).scoreG > 0.0f && of(n).scoreF == empire;
    };
    for (const BorderLine& line : lines) {
        std::vector<Node*> walked;
        for (const Vector& p : line.positions) {
            auto found = at.find({p.x, p.y, p.z});
            if (found == at.end()) {
                ++faults.notANode;
                walked.push_back(nullptr);
                continue;
            }
            walked.push_back(found->second);
        }
        const bool ring = walked.size() > 2 && walked.front() == walked.back();
        std::set<Node*> seen;
        for (std::size_t i = 0; i < walked.size(); ++i) {
            Node* node = walked[i];
            if (!node) continue;
            if (!(ring && i + 1 == walked.size()) && !seen.insert(node).second) ++faults.twice;
            if (!of(node).closed || literal::Truncate(of(node).scoreF) != line.empireID) ++faults.notClaimed;
            bool border = false;
            for (int d = 0; d < 8 && !border; ++d) border = !inTerritory(node, d, static_cast<float>(line.empireID));
            if (!border) ++faults.notOnTheBorder;
            if (i > 0 && walked[i - 1]) {
                bool linked = false;
                for (int d = 0; d < 8; ++d) linked = linked || walked[i - 1]->connections[d] == node;
                if (!linked) ++faults.notNeighbours;
            }
        }
    }
    return faults;
}

// One flood compared: where the rules as written go through, the module's
// flood gives exactly their result; where they stop at a node that already
// holds a chain, it gives that of the literal flood that leaves such links
// out, and a second flood gives the same. The faults of the borders are
// counted apart for the two kinds of rounds (the callers say which must be
// none).
struct Tally {
    int rounds = 0, stopped = 0, borders = 0, rings = 0;
    BorderFaults faultsWhereStopped, faultsElsewhere;
};

// Returns how many entries the module's flood took off its frontier.
std::size_t CompareFlood(Nav* nav, const std::vector<FloodSeed>& seeds, const std::string& what, Tally* tally,
                         literal::Stats* stats = nullptr, FloodState* state = nullptr) {
    ++tally->rounds;
    const Outcome truth = RunLiteral(nav, seeds, stats);
    if (truth.status == Status::kOk) {
        const Outcome module = RunModule(nav, seeds, state);
        ExpectSame(module, truth, what);
        tally->faultsElsewhere.Add(FaultsOfBorders(nav, module, module.lines));
        tally->borders += static_cast<int>(truth.lines.size());
        for (const BorderLine& line : truth.lines)
            tally->rings += line.positions.size() > 2 && Same(line.positions.front(), line.positions.back());
        return module.closed.size();
    }
    ++tally->stopped;
    const Outcome leaving = RunLiteral(nav, seeds, nullptr, literal::ChainHolder::LeaveOut);
    EXPECT_EQ(leaving.status, Status::kOk) << what;
    if (leaving.status != Status::kOk) return 0;
    const Outcome module = RunModule(nav, seeds, state);
    EXPECT_GT(module.leftOut, 0u) << what;
    ExpectSame(module, leaving, what + ", links left out");
    tally->faultsWhereStopped.Add(FaultsOfBorders(nav, module, module.lines));
    tally->borders += static_cast<int>(module.lines.size());
    ExpectSame(RunModule(nav, seeds, state), module, what + ", flooded again");
    return module.closed.size();
}

void PrintTally(const char* what, const Tally& t) {
    auto print = [](const char* where, const BorderFaults& f) {
        std::printf("  %s: %d not a node, %d not claimed, %d not on the border, %d not neighbours, %d twice\n", where,
                    f.notANode, f.notClaimed, f.notOnTheBorder, f.notNeighbours, f.twice);
    };
    std::printf("%s: %d rounds, %d stopped by the rules, %d borders, %d rings\n", what, t.rounds, t.stopped, t.borders, t.rings);
    print("where stopped", t.faultsWhereStopped);
    print("elsewhere", t.faultsElsewhere);
}

// A random lattice: holes (missing nodes), walls (links cut both ways),
// disabled nodes, uneven heights, four or eight directions (diagonal links
// may exist on a four-direction Nav: tracing looks at them all the same),
// and now and then a link to another Nav's node.
struct RandomGrid {
    Nav* nav = nullptr;
    Nav* other = nullptr;
    std::vector<Node*> nodes;

    RandomGrid(std::mt19937& rng, int width, int height) {
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        const float spacings[] = {10.0f, 20.0f, 32.0f, 45.0f};
        const float spacing = spacings[rng() % 4];
        const float holes = unit(rng) * 0.25f, walls = unit(rng) * 0.3f, disabled = unit(rng) * 0.2f;
        const bool flat = rng() % 2;
        nav = ConstructNav(static_cast<int32_t>(spacing), TestServices());
        nav->numDirections = rng() % 2 ? 8 : 4;
        const bool diagonalLinks = nav->numDirections == 8 || rng() % 2;
        other = ConstructNav(static_cast<int32_t>(spacing), TestServices());
        Node* stranger = ConstructNode(Vector(-1000, -1000, 0), kUp, nullptr);
        AppendNode(other, stranger);
        std::vector<Node*> cells(static_cast<std::size_t>(width * height), nullptr);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                if (unit(rng) < holes) continue;
                const float z = flat ? 0.0f : std::floor(unit(rng) * 4.0f) * 8.0f;
                Node* node = ConstructNode(Vector(x * spacing, y * spacing, z), kUp, nullptr);
                node->disabled = unit(rng) < disabled;
                AppendNode(nav, node);
                cells[static_cast<std::size_t>(y * width + x)] = node;
                nodes.push_back(node);
            }
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                Node* a = cells[static_cast<std::size_t>(y * width + x)];
                if (!a) continue;
                for (int d = 0; d < 8; ++d) {
                    if (d >= 4 && !diagonalLinks) continue;
                    const int nx = x + kDirectionStepX[d], ny = y + kDirectionStepY[d];
                    if (nx < 0 || ny < 0 || nx >= width || ny >= height) {
                        if (unit(rng) < 0.02f) a->connections[d] = stranger;
                        continue;
                    }
                    Node* b = cells[static_cast<std::size_t>(ny * width + nx)];
                    if (!b || a->connections[d] || unit(rng) < walls) continue;
                    a->connections[d] = b;
                    b->connections[OppositeDirection(d)] = a;
                }
            }
        seedStranger = stranger;
    }
    ~RandomGrid() {
        FreeNav(nav);
        FreeNav(other);
    }
    std::vector<FloodSeed> Seeds(std::mt19937& rng) {
        std::vector<FloodSeed> seeds;
        if (nodes.empty()) return seeds;
        if (rng() % 4 == 0) {
            // Every node a seed, in stripes or speckles of empires 0 and 1:
            // narrow spots everywhere, and unclaimed nodes (empire 0) that
            // keep queueing each other.
            const int pattern = static_cast<int>(rng() % 3);
            for (Node* node : nodes) {
                const int x = static_cast<int>(node->pos.x), y = static_cast<int>(node->pos.y);
                const int spacing = nav->gridSize;
                const int stripe = pattern == 0 ? y / spacing : pattern == 1 ? x / spacing : static_cast<int>(rng());
                seeds.push_back({node, static_cast<float>(stripe & 1), 1.0f + static_cast<float>(rng() % 8)});
            }
            return seeds;
        }
        const float empires[] = {1, 2, 3, -4, 0, 7, 2147483648.0f};
        const float costs[] = {0, 1, 0.5f, -5, 50, 134.5f, 135, 136, 200, -300};
        const int count = 1 + static_cast<int>(rng() % 12);
        for (int i = 0; i < count; ++i) {
            FloodSeed seed;
            seed.node = rng() % 40 == 0 ? seedStranger : nodes[rng() % nodes.size()];
            seed.empireID = empires[rng() % std::size(empires)];
            seed.startCost = rng() % 3 ? static_cast<float>(rng() % 100) : costs[rng() % std::size(costs)];
            seeds.push_back(seed);
        }
        return seeds;
    }
    /// Three empires of 3 to 12 seeds in all, at random nodes, at a starting
    /// cost of 1 (or all at one cost below 0, to reach further).
    std::vector<FloodSeed> EmpireSeeds(std::mt19937& rng) {
        std::vector<FloodSeed> seeds;
        if (nodes.empty()) return seeds;
        const int count = 3 + static_cast<int>(rng() % 10);
        const float cost = rng() % 3 ? 1.0f : -100.0f;
        for (int i = 0; i < count; ++i) seeds.push_back({nodes[rng() % nodes.size()], static_cast<float>(1 + i % 3), cost});
        return seeds;
    }
    Node* seedStranger = nullptr;
};

TEST(Flood, MatchesTheLiteralFloodOnRandomGrids) {
    std::mt19937 rng(20261222);
    Tally tally;
    literal::Stats stats;
    // Besides the kept state (rounds 0 mod 3), one state of the test's own
    // serves every round of its kind, grids growing and shrinking, once
    // reading every node's neighbours first (1 mod 3) and once never (2 mod
    // 3): the flood is the same either way.
    FloodState always, never;
    always.readAhead = FloodState::ReadAhead::kAlways;
    never.readAhead = FloodState::ReadAhead::kNever;
    FloodState* const states[3] = {nullptr, &always, &never};
    for (int round = 0; round < 1500; ++round) {
        const int width = 2 + static_cast<int>(rng() % 24), height = 2 + static_cast<int>(rng() % 24);
        RandomGrid grid(rng, width, height);
        // Now and then several seeds of each of three empires at random nodes.
        const std::vector<FloodSeed> seeds = round % 3 == 2 ? grid.EmpireSeeds(rng) : grid.Seeds(rng);
        CompareFlood(grid.nav, seeds, "round " + std::to_string(round), &tally, &stats, states[(round / 2) % 3]);
        if (HasFatalFailure()) return;
    }
    PrintTally("random grids", tally);
    // The rounds reached the parts that matter, the bounds included.
    EXPECT_GT(tally.borders, 1000);
    EXPECT_GT(tally.stopped, 20);
    EXPECT_GT(tally.rings, 0);
    EXPECT_GT(stats.cutWalks, 0);
}

TEST(FloodState, ASmallFloodOnALargeGridMeetsOnlyWhatItReaches) {
    // One seed in the middle of a 200 x 200 lattice at grid 32: its claims
    // reach four steps each way. The flood reads and clears only the nodes
    // it met (claimed ones and their neighbours), not the 40 000 of the grid,
    // and gives the literal flood's result; so does a second flood through
    // the same state after a flood of the whole grid.
    Lattice grid(200, 200, 32, true);
    const std::vector<FloodSeed> one = {{grid.At(100, 100), 3, 1}};
    FloodState state;
    const Outcome small = RunModule(grid.nav, one, &state);
    EXPECT_LT(state.Met().size(), 200u);
    EXPECT_GT(small.closed.size(), 40u);
    ExpectSame(small, RunLiteral(grid.nav, one), "one seed");
    std::vector<FloodSeed> everywhere;
    for (int y = 2; y < 200; y += 5)
        for (int x = 2; x < 200; x += 5) everywhere.push_back({grid.At(x, y), static_cast<float>(1 + (x + y) % 3), 0.5f});
    const Outcome whole = RunModule(grid.nav, everywhere, &state);
    EXPECT_EQ(state.Met().size(), grid.nav->nodes.Count());
    ExpectSame(RunModule(grid.nav, one, &state), small, "one seed after the whole grid");
    EXPECT_LT(state.Met().size(), 200u);
    ExpectSame(whole, RunLiteral(grid.nav, everywhere), "seeds everywhere");
}

TEST(FloodState, AGridWithoutNodesFloodsToNothing) {
    // A state that never held a table, and the same state again: nothing to
    // clear, take or write.
    Nav* empty = ConstructNav(32, TestServices());
    FloodState state;
    for (int round = 0; round < 2; ++round) {
        BeginFlood(empty, &state);
        EXPECT_EQ(state.Size(), 0u);
        std::vector<BorderLine> lines;
        EXPECT_EQ(FloodTerritory(&state, &lines), 0u);
        EXPECT_TRUE(lines.empty());
        WriteFloodScores(empty, state, NextScoreOrder(empty));
        EXPECT_TRUE(state.Met().empty());
    }
    FreeNav(empty);
}

TEST(FloodState, KeptStatesServeFloodsOnSeveralThreadsAtOnce) {
    // Four threads flood grids of their own over and over, each flood in the
    // kept state (one is kept, the others made anew as they are taken at
    // once): every flood gives what the literal flood gives.
    constexpr int kThreads = 4, kFloods = 25;
    std::vector<std::unique_ptr<Lattice>> grids;
    std::vector<std::vector<FloodSeed>> seeds(kThreads);
    std::vector<Outcome> truths;
    for (int t = 0; t < kThreads; ++t) {
        grids.push_back(std::make_unique<Lattice>(12 + 7 * t, 20, 20, t % 2 == 0));
        for (int i = 0; i < 3 + t; ++i)
            seeds[static_cast<std::size_t>(t)].push_back({grids.back()->At((5 * i + t) % (12 + 7 * t), (3 * i) % 20),
                                                          static_cast<float>(1 + i % 3), 1.0f});
        truths.push_back(RunLiteral(grids.back()->nav, seeds[static_cast<std::size_t>(t)], nullptr,
                                    literal::ChainHolder::LeaveOut));
        ASSERT_EQ(truths.back().status, Status::kOk);
    }
    std::vector<int> same(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const std::size_t i = static_cast<std::size_t>(t);
            for (int k = 0; k < kFloods; ++k) {
                const Outcome got = RunModule(grids[i]->nav, seeds[i]);
                bool equal = got.nodes.size() == truths[i].nodes.size() && got.closed == truths[i].closed &&
                             got.lines.size() == truths[i].lines.size();
                for (std::size_t n = 0; equal && n < got.nodes.size(); ++n) equal = got.nodes[n] == truths[i].nodes[n];
                for (std::size_t l = 0; equal && l < got.lines.size(); ++l)
                    equal = got.lines[l].positions.size() == truths[i].lines[l].positions.size() &&
                            got.lines[l].empireID == truths[i].lines[l].empireID;
                same[i] += equal;
            }
        });
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(same[static_cast<std::size_t>(t)], kFloods) << "thread " << t;
}

TEST(FloodState, TheKeptStateServesTheNextFloodUntilReleased) {
    Lattice grid(10, 10, 32, false);
    const std::vector<FloodSeed> seeds = {{grid.At(2, 2), 1, 1}, {grid.At(7, 7), 2, 1}};
    const FloodState* first = nullptr;
    {
        const KeptFloodState kept;
        first = kept.get();
        BeginFlood(grid.nav, kept.get());
        for (const FloodSeed& seed : seeds) AddFloodSeed(kept.get(), seed);
        std::vector<BorderLine> lines;
        FloodTerritory(kept.get(), &lines);
        EXPECT_FALSE(lines.empty());
    }
    {
        // The same state, its tables still grown; a second one taken while
        // it is out is a new one.
        const KeptFloodState kept;
        EXPECT_EQ(kept.get(), first);
        EXPECT_EQ(kept->Size(), grid.nav->nodes.Count());
        const KeptFloodState second;
        EXPECT_NE(second.get(), first);
        EXPECT_EQ(second->Size(), 0u);
    }
    ReleaseKeptFloodState();
    const KeptFloodState fresh;
    EXPECT_EQ(fresh->Size(), 0u);
    EXPECT_TRUE(fresh->Met().empty());
}

TEST(Flood, EndsOnAGridWhoseTracingWouldNeverEnd) {
    // Four directions, three rows: empire 1 holds the top and bottom rows,
    // empire 0 the middle one. Every middle node has N and S outside and the
    // rest inside (its row, missing diagonals and row ends), which is rule 50:
    // unclaim (it stays empire 0) and queue its row neighbours, which do the
    // same, for ever without a bound.
    Lattice grid(6, 3, 10, false);
    std::vector<FloodSeed> seeds;
    for (int x = 0; x < 6; ++x) {
        seeds.push_back({grid.At(x, 0), 1, 1});
        seeds.push_back({grid.At(x, 2), 1, 1});
        seeds.push_back({grid.At(x, 1), 0, 1});
    }
    const Outcome module = RunModule(grid.nav, seeds);
    literal::Stats stats;
    const Outcome truth = RunLiteral(grid.nav, seeds, &stats);
    ExpectSame(module, truth, "three rows");
    EXPECT_GT(stats.skippedVisits, 0);
    // The outer rows still get their borders: a one-node chain per node.
    EXPECT_EQ(module.lines.size(), 12u);
}

// A grid generated from the spawn points of the loaded map (or from the
// world's origin where it has none), grid 32.
Nav* GenerateFromSpawns(const qmcol::World& world, bool diagonal) {
    Nav* nav = ConstructNav(32, TestServices());
    nav->diagonal = diagonal;
    nav->numDirections = diagonal ? 8 : 4;
    std::vector<Vector> spawns = DeathmatchSpawns(world);
    if (spawns.empty()) spawns.push_back(Vector(0, 0, 0.1f));
    for (const Vector& spawn : spawns) AddWalkableSeed(nav, spawn, kUp);
    StartGenerationRun(nav);
    RunGeneration(nav, nullptr, GenerationOptions{0});
    return nav;
}

TEST(Flood, MatchesTheLiteralFloodOnRealMaps) {
    EngineWorld engine(4);
    ASSERT_TRUE(engine.Ready()) << engine.Error();
    Tally tally;
    for (const char* map : {"oa_dm1", "aggressor"}) {
        std::string error;
        ASSERT_TRUE(engine.world.Load(std::string(QM_OPENARENA_MAPS) + ":maps/" + map + ".bsp", &error)) << error;
        const std::vector<Vector> spawns = DeathmatchSpawns(engine.world);
        ASSERT_FALSE(spawns.empty());
        for (bool diagonal : {false, true}) {
            Nav* nav = GenerateFromSpawns(engine.world, diagonal);
            ASSERT_GT(nav->nodes.Count(), 500u);
            // A seed per spawn point at three starting costs (below 0 each
            // reaches further, but its nodes never count as inside), then
            // every node a seed of the spawn point closest to it.
            for (int round = 0; round < 4; ++round) {
                std::vector<FloodSeed> seeds;
                for (const Vector& spawn : spawns) {
                    Node* node = GetNode(nav, Vector(SnapToGrid(spawn.x, 32), SnapToGrid(spawn.y, 32), spawn.z));
                    const float costs[] = {0.0f, -400.0f, 1.0f, 1.0f};
                    if (node) seeds.push_back({node, static_cast<float>(seeds.size() + 1), costs[round]});
                }
                ASSERT_EQ(seeds.size(), spawns.size());
                if (round == 3) {
                    for (Node* node : nav->nodes) {
                        std::size_t best = 0;
                        for (std::size_t i = 1; i < spawns.size(); ++i)
                            if (Distance(node->pos, spawns[i]) < Distance(node->pos, spawns[best])) best = i;
                        seeds.push_back({node, static_cast<float>(best + 1), 1.0f});
                    }
                }
                const std::string what = std::string(map) + (diagonal ? ", 8" : ", 4") + " directions, round " + std::to_string(round);
                const std::size_t taken = CompareFlood(nav, seeds, what, &tally);
                if (HasFatalFailure()) {
                    FreeNav(nav);
                    return;
                }
                EXPECT_GT(taken, 0u) << what;
            }
            FreeNav(nav);
        }
    }
    PrintTally("real maps, a seed per spawn point", tally);
}

TEST(Flood, SeveralSeedsPerEmpireOnRealMapsGiveSoundBorders) {
    // Three empires, 3 to 12 seeds in all at random nodes, at starting costs
    // from 1 down to -300: the rules as written stop at a node that already
    // holds a chain in about one round in ten (some more at costs below 0);
    // the flood leaves that link out and goes on. On four directions the
    // rules give sound borders in every round (the counts below are all
    // zero), and so they stay where links were left out. On eight, the rules
    // themselves join a node to a neighbour of another empire now and then,
    // or put it after the far end of a chain, in rounds where nothing is left
    // out as well: there the borders are still positions of border nodes.
    EngineWorld engine(4);
    ASSERT_TRUE(engine.Ready()) << engine.Error();
    std::mt19937 rng(20261225);
    for (const char* map : {"", "oa_dm1", "aggressor"}) {
        if (*map) {
            std::string error;
            ASSERT_TRUE(engine.world.Load(std::string(QM_OPENARENA_MAPS) + ":maps/" + map + ".bsp", &error)) << error;
        } else {
            engine.world.LoadDefaultArena();
        }
        int stopped = 0;
        for (bool diagonal : {false, true}) {
            const std::string name = std::string(*map ? map : "the arena") + (diagonal ? ", 8" : ", 4") + " directions";
            Nav* nav = GenerateFromSpawns(engine.world, diagonal);
            ASSERT_GT(nav->nodes.Count(), 500u) << name;
            std::vector<Node*> nodes(nav->nodes.begin(), nav->nodes.end());
            Tally tally;
            for (float cost : {1.0f, 0.0f, -100.0f, -300.0f}) {
                for (int round = 0; round < 50 && !HasFatalFailure(); ++round) {
                    const int count = 3 + static_cast<int>(rng() % 10);
                    std::vector<FloodSeed> seeds;
                    for (int i = 0; i < count; ++i)
                        seeds.push_back({nodes[rng() % nodes.size()], static_cast<float>(1 + i % 3), cost});
                    CompareFlood(nav, seeds, name + ", cost " + std::to_string(cost) + ", round " + std::to_string(round), &tally);
                }
            }
            PrintTally(name.c_str(), tally);
            stopped += tally.stopped;
            EXPECT_EQ(tally.faultsWhereStopped.notANode, 0) << name;
            EXPECT_EQ(tally.faultsWhereStopped.notOnTheBorder, 0) << name;
            if (!diagonal) {
                EXPECT_EQ(tally.faultsWhereStopped.Total(), 0) << name;
                EXPECT_EQ(tally.faultsElsewhere.Total(), 0) << name;
            }
            FreeNav(nav);
            if (HasFatalFailure()) return;
        }
        EXPECT_GT(stopped, 10) << map;
    }
}

}  // namespace
