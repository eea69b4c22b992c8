// Territory flood: dividing a Nav's nodes among empires and tracing the
// borders of what each holds.
//
// From all seeds at once the flood claims nodes along the connections for
// the empire of the seed that reaches them, while the cost of the way (the
// seed's starting cost plus the straight-line lengths walked) stays within
// kFloodCostLimit. The frontier is worked first in, first out, with repeats
// kept: a node goes to the empire that takes it off the frontier first, and
// while it waits a strictly lower cost from another empire moves it over.
// Every node is expanded once; a repeat entry taken off later only goes to
// the closed list (a closed node's cost no longer changes, so expanding it
// again would change nothing).
//
// The flood keeps its claims in a FloodState of its own, tables indexed by
// node id (the flood walks only current nodes of its Nav, whose ids are
// 0..Count()-1 and stay put while it runs): per node the empire id, the cost,
// where the claim came from, open and closed, the chain it holds, its border
// links, and copies of its position and of its neighbours' ids. The passes
// read those compact tables instead of the node records, which they read
// once per node at most. What scripts see on the nodes (GetScoreF: the
// empire id, GetScoreG: the cost, 0 for nodes the flood did not reach, and
// GetTerritory) is written there when the flood ends, by WriteFloodScores
// alone.
//
// Border tracing looks at every claimed node with a straight neighbour of
// another empire or of none, forms its outside byte (border_rules.h) and follows the
// first matching rule: link the node into a chain, or unclaim it and link or
// queue a neighbour. A connection that does not exist counts as inside, so
// the grid's edge and walls never make a border.
//
// Where the rules come to link a node that already ends a chain (where
// several empires meet in narrow places, an unclaimed neighbour can queue a
// node linked before, and its new outside byte links it again), that link is
// left out: the node keeps the chain it holds, the chain being traced ends
// where it stands, and the tracing goes on; the nodes linked next extend a
// chain or start a new one as the rules say. Linking such a node would break
// the chain records (an end holding two), so there is nothing better to do
// with it, and every other step stays as the rules give it.
//
// The flood walks only current nodes of its own Nav (home and owner both the
// Nav): a seed that is not one is not taken, and a connection to one is not
// followed. For tracing such a neighbour looks like a node no seed reached
// (outside every territory, never queued or linked), because the flood did
// not claim it and may not read its record: another Nav's nodes are guarded
// by that Nav's lock, and a removed node is no part of the grid.
//
// Every function here that works on a Nav or on a state begun for one is
// called with that Nav locked (graph/nav_lock.h); the keeper of states
// between floods (TakeFloodState) has a lock of its own. None calls the
// script host.
#pragma once

#include "engine/status.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/vector.h"

struct Nav;
struct Node;

/// Highest cost of a claim [wu], compared in single precision.
constexpr float kFloodCostLimit = 135.0f;
/// How often the tracing pass handles one node at most: once as a border
/// candidate and once for each of its four straight neighbours, which are the
/// only ones that queue it. The rules let two unclaimed nodes queue each
/// other for ever; later entries of a node handled this often are skipped.
constexpr int kMaxBorderVisits = 5;

/// "No node" in the state's id fields.
constexpr int32_t kNoFloodNode = -1;

/// What a flood knows of one node, 32 bytes: the fields the expansion reads
/// of a neighbour (position, claim, flags) share a cache line with those of
/// its row neighbours, and the output walk finds the position, the empire
/// and the link back in one place. Ids of other nodes are kept plus one, so
/// that a table of zeros is a table of nodes the flood never met.
struct FloodEntry {
    float x, y, z;        ///< the node's position, copied when first met
    float empire;         ///< the claim's empire id (0: none)
    float cost;           ///< the claim's cost (0: none)
    int32_t cameFrom1;    ///< id + 1 of the node the claim came from, 0: none
    int32_t prev1;        ///< id + 1 of the node before it on its border, 0: none
    uint8_t flags;        ///< FloodState::k* bits
    uint8_t visits;       ///< times the tracing pass handled the node
    uint16_t spare;
};
static_assert(sizeof(FloodEntry) == 32, "two entries per cache line");

/// A node's neighbours as the flood sees them, by direction 0..7: an id, or
/// one of the two values below.
struct FloodNeighbours {
    /// No connection: tracing counts it as inside.
    static constexpr int32_t kNone = -1;
    /// A connection to a node that is not a current node of the Nav: never
    /// claimed, queued or linked, and outside every territory.
    static constexpr int32_t kElsewhere = -2;
    int32_t id[8];
};

/// The working state of one flood, sized to its Nav and reusable: a new
/// BeginFlood forgets the last flood by clearing only the entries it met, and
/// the tables grow only for a larger grid (their memory comes zeroed from the
/// system, so a small flood on a large grid touches only its own pages).
class FloodState {
public:
    static constexpr uint8_t kMet = 1;         ///< position copied, in the met list
    static constexpr uint8_t kScored = 2;      ///< empire and cost written
    static constexpr uint8_t kOpen = 4;        ///< put on the frontier
    static constexpr uint8_t kClosed = 8;      ///< taken off and expanded
    static constexpr uint8_t kNeighbours = 16; ///< neighbour ids copied

    /// When the neighbours of every node are read in one pass, instead of
    /// node by node as the expansion reaches them. Either way gives the same
    /// flood; the pass pays off when the flood claims a good part of the
    /// grid. kBySeeds makes it before the expansion when the seeds are many
    /// for the grid, else once the expansion has claimed a sixteenth of it.
    enum class ReadAhead { kBySeeds, kAlways, kNever };
    ReadAhead readAhead = ReadAhead::kBySeeds;

    FloodState() = default;
    ~FloodState();
    FloodState(const FloodState&) = delete;
    FloodState& operator=(const FloodState&) = delete;

    /// Forgets the last flood and sizes the tables to `nav`'s nodes.
    void Begin(const Nav* nav);
    const Nav* GetNav() const { return nav_; }
    /// Node count of the Nav the state was begun for.
    std::size_t Size() const { return size_; }

    float Empire(int32_t id) const { return entries_[id].empire; }
    float Cost(int32_t id) const { return entries_[id].cost; }
    int32_t CameFrom(int32_t id) const { return entries_[id].cameFrom1 - 1; }
    bool Has(int32_t id, uint8_t flag) const { return (entries_[id].flags & flag) != 0; }
    bool Open(int32_t id) const { return Has(id, kOpen); }
    bool Closed(int32_t id) const { return Has(id, kClosed); }
    /// Index of the chain the node holds in the flood's BorderChainList, or -1.
    int32_t Chain(int32_t id) const { return links_[id].chain1 - 1; }
    int32_t BorderPrev(int32_t id) const { return entries_[id].prev1 - 1; }
    int32_t BorderNext(int32_t id) const { return links_[id].next1 - 1; }
    Vector Position(int32_t id) const { return Vector(entries_[id].x, entries_[id].y, entries_[id].z); }

    /// Sets a node's claim (empire id and cost), meeting it first.
    void Claim(int32_t id, float empire, float cost);
    void SetChain(int32_t id, int32_t chain) { links_[id].chain1 = chain + 1; }
    void SetBorderPrev(int32_t id, int32_t prev) { entries_[id].prev1 = prev + 1; }
    void SetBorderNext(int32_t id, int32_t next) { links_[id].next1 = next + 1; }

    /// Copies the node's position on its first meeting and lists it.
    void Meet(int32_t id) {
        if (!(entries_[id].flags & kMet)) MeetNew(id);
    }
    /// The node's neighbours, read from its record the first time.
    const FloodNeighbours& Neighbours(int32_t id) {
        if (!(entries_[id].flags & kNeighbours)) ReadNeighbours(id);
        return neighbours_[id];
    }
    /// Reads the neighbours of every node at once, in id order (what a flood
    /// that will claim a good part of the grid does first).
    void ReadAllNeighbours();

    FloodEntry& Entry(int32_t id) { return entries_[id]; }
    const FloodEntry& Entry(int32_t id) const { return entries_[id]; }
    /// The neighbour tables, valid for nodes with kNeighbours.
    const FloodNeighbours* NeighbourTable() const { return neighbours_; }

    /// Ids of every node met since Begin, in the order first met.
    const std::vector<int32_t>& Met() const { return met_; }
    /// The frontier: every entry put on it in order (repeats kept); the
    /// expansion reads it from the front and empties it at the end.
    std::vector<int32_t> frontier;
    /// Every entry taken off the frontier, in order, repeats included.
    std::vector<int32_t> closedOrder;
    /// The claimed nodes in the order first taken off, and the border
    /// candidates among them (ExpandFlood, BorderCandidates).
    std::vector<int32_t> claimed;
    std::vector<int32_t> candidates;

private:
    /// What only the tracing reads: the chain a node holds (index + 1) and
    /// the node after it on its border (id + 1).
    struct Links {
        int32_t chain1, next1;
    };
    struct Free {
        void operator()(void* memory) const { std::free(memory); }
    };
    void MeetNew(int32_t id);
    void ReadNeighbours(int32_t id);

    const Nav* nav_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    FloodEntry* entries_ = nullptr;
    Links* links_ = nullptr;
    FloodNeighbours* neighbours_ = nullptr;
    std::vector<int32_t> met_;
};

/// A flood state for one flood: the one the last flood gave back (its tables
/// and lists already grown, so a flood allocates nothing it had before), or
/// a new one. Safe from any thread; each caller gets a state of its own.
std::unique_ptr<FloodState> TakeFloodState();
/// Keeps `state` for the next TakeFloodState. One state is kept, sized to the
/// largest grid flooded so far; a second one given back meanwhile is freed.
void GiveBackFloodState(std::unique_ptr<FloodState> state);

/// Frees the kept state (the module does when its script state closes, with
/// the Navs it flooded).
void ReleaseKeptFloodState();

/// The kept state for one flood, given back when the holder goes (also when
/// an error unwinds through it).
class KeptFloodState {
public:
    KeptFloodState() : state_(TakeFloodState()) {}
    ~KeptFloodState() { GiveBackFloodState(std::move(state_)); }
    KeptFloodState(const KeptFloodState&) = delete;
    KeptFloodState& operator=(const KeptFloodState&) = delete;
    FloodState* get() const { return state_.get(); }
    FloodState& operator*() const { return *state_; }
    FloodState* operator->() const { return state_.get(); }

private:
    std::unique_ptr<FloodState> state_;
};

/// One chain of border nodes (ids), linked first -> next -> ... -> last. Its
/// end nodes hold it (a one-node chain's node once); a chain closed into a
/// ring has first == last, the node that closed it.
struct BorderChain {
    int32_t first = kNoFloodNode;
    int32_t last = kNoFloodNode;
    /// Set once the chain has been joined into another one; it then counts as
    /// removed from the chain list and no node holds it.
    bool merged = false;
};

/// The chains of one flood in the order they were made, by index.
class BorderChainList {
public:
    BorderChainList() = default;
    BorderChainList(const BorderChainList&) = delete;
    BorderChainList& operator=(const BorderChainList&) = delete;

    /// A new chain of the one node, appended to the list; its index.
    int32_t Create(int32_t node);
    /// Takes chain `index` out of the list (order of the others kept).
    void Remove(int32_t index) { records_[static_cast<std::size_t>(index)].merged = true; }
    BorderChain& operator[](int32_t index) { return records_[static_cast<std::size_t>(index)]; }
    /// Every record ever created, merged ones included, in creation order.
    const std::vector<BorderChain>& Records() const { return records_; }

private:
    std::vector<BorderChain> records_;
};

/// One seed: the node, its empire id (already truncated toward zero) and the
/// starting cost of its claim.
struct FloodSeed {
    Node* node = nullptr;
    float empireID = 0.0f;
    float startCost = 0.0f;
};

/// One border as scripts get it: positions from the chain's last node back
/// along the prev links (a ring's starting position repeated at the end), and
/// the empire id of the last node walked.
struct BorderLine {
    std::vector<Vector> positions;
    int32_t empireID = 0;
};


/// True when node `id` has no connection in `direction`, or the neighbour
/// there has cost > 0 and empire == `empireID`. A connection to a node that
/// is not a current node of the Nav counts as outside.
bool InTerritory(FloodState* state, int32_t id, int direction, float empireID);

/// Links node `id` into the border chains between its neighbours in
/// `previous` and `next` (directions 0..7): starts a chain, extends one at
/// either end, closes a ring or joins two chains. Status::kBorderNotNull,
/// changing nothing, when the node already holds a chain.
Status LinkBorderNode(FloodState* state, int32_t id, int previous, int next, BorderChainList* chains);

/// Readies `state` for a new flood of `nav` (nothing on the nodes changes).
void BeginFlood(const Nav* nav, FloodState* state);
/// Puts one seed on the frontier with its empire id and starting cost; a
/// seed that is not a current node of the Nav is not taken. True when taken.
bool AddFloodSeed(FloodState* state, const FloodSeed& seed);

/// Floods from the seeds on the frontier, traces the borders and writes them
/// to `borders` (cleared first). Leaves the frontier empty and the closed
/// order holding every node in the order it was taken off (repeats
/// included). Returns how many links were left out because the node already
/// held a chain. The scores on the nodes are not written (WriteFloodScores).
std::size_t FloodTerritory(FloodState* state, std::vector<BorderLine>* borders);

/// Hands the Nav what scripts read after a flood (graph/scores.h), under the
/// order number the flood drew when it was asked for: every node the flood
/// gave a claim (a seed taken, a node reached, one unclaimed again) shows its
/// empire id and cost as scoreF and scoreG, every other node 0. Call with the
/// Nav locked (shared will do).
void WriteFloodScores(Nav* nav, const FloodState& state, uint64_t order);

/// The output walk of one chain: from its last node back along the prev
/// links, ending when there is none, with the starting position repeated
/// when the walk comes back to it, and after at most `maxPositions`
/// positions otherwise (a node linked twice can send the walk round a loop
/// that misses the start). FloodTerritory passes the Nav's node count.
BorderLine WalkBorderChain(const FloodState& state, const BorderChain& chain, std::size_t maxPositions);
/// The output walks of `chains`, line i from chain i, each as WalkBorderChain
/// gives it (the walks take turns so that their fetches overlap).
void WalkBorderChains(const FloodState& state, const std::vector<const BorderChain*>& chains, std::size_t maxPositions,
                      std::vector<BorderLine>* lines);

/// The parts of FloodTerritory: the expansion (into `claimed`: the claimed
/// nodes in the order they were first taken off the frontier), the border
/// candidates among them (into `candidates`), and the tracing pass over a
/// candidate list (which it extends).
void ExpandFlood(FloodState* state);
void BorderCandidates(FloodState* state);
/// Returns how many links it left out (the node already held a chain).
/// A node's handlings count over the whole flood (since BeginFlood).
std::size_t TraceBorders(FloodState* state, std::vector<int32_t>* candidates, BorderChainList* chains);
