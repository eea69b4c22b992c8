#include "territory/flood.h"

#include <algorithm>
#include <memory>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "graph/nav.h"
#include "graph/scores.h"
#include "territory/border_rules.h"

namespace {

constexpr std::size_t kFetchAhead = 32;

// One of this Nav's current nodes. The home is checked first: it never
// changes, while the owner of another Nav's node may be changing under that
// Nav's lock right now. A current node's id is its place in the Nav's
// array; the range check only keeps a damaged record from indexing past the
// tables.
bool FloodsOver(const Nav* nav, const Node* node) {
    return node->home == nav && node->Owner() == nav && node->id >= 0 &&
           static_cast<std::size_t>(node->id) < nav->nodes.Count();
}

// The empire id a traced or walked node stands for: its empire truncated
// toward zero. Ids are int32 values kept in single precision, so the largest
// come back as 2^31 and saturate instead of overflowing.
int32_t EmpireOf(float score) {
    if (score != score) return 0;
    if (score >= 2147483648.0f) return INT32_MAX;
    if (score <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(score);
}

// The straight-line distance of two nodes from their copied positions, in
// the arithmetic of NodeDistance (pathfinding/search.h): differences in
// single precision, squares summed in double, rounded before the root.
inline float EntryDistance(const FloodEntry& a, const FloodEntry& b) {
    const float dy = a.y - b.y;
    const float dx = a.x - b.x;
    const float dz = a.z - b.z;
    const double sum = static_cast<double>(dy) * dy + static_cast<double>(dx) * dx + static_cast<double>(dz) * dz;
    return std::sqrt(static_cast<float>(sum));
}

void Unclaim(FloodEntry& entry) {
    entry.cameFrom1 = 0;
    entry.empire = 0.0f;
}

// The chain a neighbour holds, none where there is no usable neighbour.
int32_t ChainAt(FloodState* state, int32_t id, int direction) {
    const int32_t neighbour = state->Neighbours(id).id[direction];
    return neighbour >= 0 ? state->Chain(neighbour) : kNoFloodNode;
}

template <typename T>
T* ZeroedArray(std::size_t count) {
    void* memory = std::calloc(count, sizeof(T));
    if (!memory) throw std::bad_alloc();
    return static_cast<T*>(memory);
}

// Every pass works through a list of ids it knows ahead of time, and on a
// large grid each entry it reads is a cache miss: the entry and neighbour
// table of the id some way ahead are fetched, and the entries of the
// neighbours of one nearer (whose table is in by then), so that the misses
// overlap instead of queueing. A node whose neighbours were never read gets
// its record and connections fetched instead.
void FetchAhead(const FloodState& state, const int32_t* list, std::size_t count, std::size_t at, int directions) {
    if (at + kFetchAhead < count) {
        const int32_t ahead = list[at + kFetchAhead];
        __builtin_prefetch(&state.Entry(ahead));
        __builtin_prefetch(&state.NeighbourTable()[ahead]);
    }
    if (at + kFetchAhead / 2 < count) {
        const int32_t near = list[at + kFetchAhead / 2];
        if (state.Has(near, FloodState::kNeighbours)) {
            const FloodNeighbours& table = state.NeighbourTable()[near];
            for (int d = 0; d < directions; ++d)
                if (table.id[d] >= 0) __builtin_prefetch(&state.Entry(table.id[d]));
        } else {
            const Node* node = state.GetNav()->nodes[static_cast<std::size_t>(near)];
            __builtin_prefetch(node);
            __builtin_prefetch(node->connections);
        }
    }
}

}  // namespace

// ------------------------------------------------------------------ the state

FloodState::~FloodState() {
    std::free(entries_);
    std::free(links_);
    std::free(neighbours_);
}

void FloodState::Begin(const Nav* nav) {
    nav_ = nav;
    const std::size_t count = nav->nodes.Count();
    if (count > capacity_) {
        std::free(entries_);
        std::free(links_);
        std::free(neighbours_);
        entries_ = nullptr;
        links_ = nullptr;
        neighbours_ = nullptr;
        capacity_ = 0;
        // Zeroed by the system page by page as they are first touched: a
        // flood that reaches a corner of a large grid pays for that corner.
        entries_ = ZeroedArray<FloodEntry>(count);
        links_ = ZeroedArray<Links>(count);
        neighbours_ = ZeroedArray<FloodNeighbours>(count);
        capacity_ = count;
    } else if (capacity_ > 0 && met_.size() >= capacity_ / 8) {
        // The last flood met a good part of the tables: clearing them whole
        // streams, where clearing its entries one by one would jump about.
        std::memset(static_cast<void*>(entries_), 0, capacity_ * sizeof(FloodEntry));
        std::memset(static_cast<void*>(links_), 0, capacity_ * sizeof(Links));
    } else {
        for (const int32_t id : met_) {
            entries_[id] = FloodEntry{};
            links_[id] = Links{};
        }
    }
    met_.clear();
    size_ = count;
    frontier.clear();
    closedOrder.clear();
    claimed.clear();
    candidates.clear();
}

void FloodState::MeetNew(int32_t id) {
    const Node* node = nav_->nodes[static_cast<std::size_t>(id)];
    FloodEntry& entry = entries_[id];
    entry.flags |= kMet;
    entry.x = node->pos.x;
    entry.y = node->pos.y;
    entry.z = node->pos.z;
    met_.push_back(id);
}

void FloodState::ReadNeighbours(int32_t id) {
    Meet(id);
    const Node* node = nav_->nodes[static_cast<std::size_t>(id)];
    FloodNeighbours& table = neighbours_[id];
    for (int d = 0; d < 8; ++d) {
        const Node* next = node->connections[d];
        if (!next) {
            table.id[d] = FloodNeighbours::kNone;
        } else if (!FloodsOver(nav_, next)) {
            table.id[d] = FloodNeighbours::kElsewhere;
        } else {
            table.id[d] = next->id;
            FloodEntry& entry = entries_[next->id];
            if (!(entry.flags & kMet)) {
                entry.flags |= kMet;
                entry.x = next->pos.x;
                entry.y = next->pos.y;
                entry.z = next->pos.z;
                met_.push_back(next->id);
            }
        }
    }
    entries_[id].flags |= kNeighbours;
}

void FloodState::ReadAllNeighbours() {
    // In id order, which is the order the records were made in for grids
    // built or loaded in one go: the reads stream.
    // The records some way ahead are fetched, and the neighbours of a
    // nearer one, whose connections are in by then: on a lattice the row
    // above is a second stream far ahead of the first.
    for (std::size_t i = 0; i < size_; ++i) {
        if (i + 2 * kFetchAhead < size_) {
            const Node* ahead = nav_->nodes[i + 2 * kFetchAhead];
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead->connections);
            __builtin_prefetch(&ahead->id);
        }
        if (i + kFetchAhead < size_) {
            const Node* near = nav_->nodes[i + kFetchAhead];
            for (const Node* next : near->connections)
                if (next) {
                    __builtin_prefetch(next);
                    __builtin_prefetch(&next->id);
                }
        }
        Neighbours(static_cast<int32_t>(i));
    }
}

void FloodState::Claim(int32_t id, float empire, float cost) {
    Meet(id);
    FloodEntry& entry = entries_[id];
    entry.empire = empire;
    entry.cost = cost;
    entry.flags |= kScored;
}

namespace {

// The state kept between floods. Tables of a large grid come zeroed from the
// system page by page, and a fresh set for every flood made the kernel's
// page faults a third of a small flood's time.
std::mutex g_keptStateMutex;
std::unique_ptr<FloodState> g_keptState;

}  // namespace

std::unique_ptr<FloodState> TakeFloodState() {
    {
        std::lock_guard<std::mutex> hold(g_keptStateMutex);
        if (g_keptState) {
            g_keptState->readAhead = FloodState::ReadAhead::kBySeeds;
            return std::move(g_keptState);
        }
    }
    return std::make_unique<FloodState>();
}

void GiveBackFloodState(std::unique_ptr<FloodState> state) {
    std::unique_ptr<FloodState> spare;
    std::lock_guard<std::mutex> hold(g_keptStateMutex);
    if (!g_keptState) {
        g_keptState = std::move(state);
    } else {
        spare = std::move(state);  // freed once the lock is let go
    }
}

void ReleaseKeptFloodState() {
    std::unique_ptr<FloodState> kept;
    std::lock_guard<std::mutex> hold(g_keptStateMutex);
    kept = std::move(g_keptState);
}

int32_t BorderChainList::Create(int32_t node) {
    records_.push_back(BorderChain{node, node, false});
    return static_cast<int32_t>(records_.size() - 1);
}

// ------------------------------------------------------------------ tracing steps

namespace {

// InTerritory for the neighbour `neighbour` (an id or one of the table's
// two other values).
inline bool NeighbourInTerritory(const FloodState& state, int32_t neighbour, float empireID) {
    if (neighbour == FloodNeighbours::kNone) return true;
    if (neighbour < 0) return false;
    const FloodEntry& entry = state.Entry(neighbour);
    return entry.cost > 0.0f && entry.empire == empireID;
}

}  // namespace

bool InTerritory(FloodState* state, int32_t id, int direction, float empireID) {
    return NeighbourInTerritory(*state, state->Neighbours(id).id[direction], empireID);
}

Status LinkBorderNode(FloodState* state, int32_t node, int previous, int next, BorderChainList* chains) {
    state->Meet(node);
    if (state->Chain(node) >= 0) return Status::kBorderNotNull;
    const int32_t a = ChainAt(state, node, previous);
    const int32_t b = ChainAt(state, node, next);
    if (a < 0 && b < 0) {
        state->SetChain(node, chains->Create(node));
        return Status::kOk;
    }
    if (a >= 0 && b < 0) {
        // After a's last node.
        BorderChain& chain = (*chains)[a];
        const int32_t last = chain.last;
        if (chain.first != last) state->SetChain(last, kNoFloodNode);
        state->SetBorderNext(last, node);
        state->SetBorderPrev(node, last);
        chain.last = node;
        state->SetChain(node, a);
    } else if (b >= 0 && a < 0) {
        // Before b's first node.
        BorderChain& chain = (*chains)[b];
        const int32_t first = chain.first;
        if (first != chain.last) state->SetChain(first, kNoFloodNode);
        state->SetBorderPrev(first, node);
        state->SetBorderNext(node, first);
        chain.first = node;
        state->SetChain(node, b);
    } else if (a == b) {
        // Both ends of one chain: the node closes it into a ring and alone holds it.
        BorderChain& chain = (*chains)[a];
        const int32_t last = chain.last;
        const int32_t first = chain.first;
        state->SetChain(last, kNoFloodNode);
        state->SetChain(first, kNoFloodNode);
        state->SetChain(node, a);
        state->SetBorderPrev(node, last);
        state->SetBorderNext(last, node);
        state->SetBorderNext(node, first);
        state->SetBorderPrev(first, node);
        chain.first = chain.last = node;
    } else {
        // Joins a (before the node) and b (after it) into a; the node lies
        // inside the joined chain and holds none.
        BorderChain& before = (*chains)[a];
        BorderChain& after = (*chains)[b];
        const int32_t aLast = before.last;
        if (before.first != aLast) state->SetChain(aLast, kNoFloodNode);
        state->SetBorderNext(aLast, node);
        state->SetBorderPrev(node, aLast);
        before.last = after.last;
        const int32_t bFirst = after.first;
        if (bFirst != after.last) state->SetChain(bFirst, kNoFloodNode);
        state->SetBorderPrev(bFirst, node);
        state->SetBorderNext(node, bFirst);
        state->SetChain(after.last, a);
        chains->Remove(b);
    }
    return Status::kOk;
}

// ------------------------------------------------------------------ the flood

void BeginFlood(const Nav* nav, FloodState* state) { state->Begin(nav); }

bool AddFloodSeed(FloodState* state, const FloodSeed& seed) {
    const Node* node = seed.node;
    if (!node || !FloodsOver(state->GetNav(), node)) return false;
    const int32_t id = node->id;
    state->Claim(id, seed.empireID, seed.startCost);
    FloodEntry& entry = state->Entry(id);
    entry.cameFrom1 = 0;
    entry.flags |= FloodState::kOpen;
    state->frontier.push_back(id);
    return true;
}

namespace {

// A flood whose seeds are this many or more per node of the grid claims a
// good part of it: the neighbours of every node are read in one streaming
// pass first, instead of node by node in the frontier's order, whose reads
// jump about the grid's records. A flood from fewer seeds that has claimed
// this share of the grid reads the rest that way from then on.
constexpr std::size_t kNodesPerSeedForStreaming = 64;
constexpr std::size_t kClaimedShareForStreaming = 16;

}  // namespace

void ExpandFlood(FloodState* state) {
    std::vector<int32_t>& claimed = state->claimed;
    std::vector<int32_t>& frontier = state->frontier;
    claimed.clear();
    const int directions = std::clamp(state->GetNav()->numDirections, 0, NUM_DIRECTIONS_MAX);
    std::size_t streamAt = SIZE_MAX;  // claims after which the rest is read in one pass
    if (state->readAhead == FloodState::ReadAhead::kAlways ||
        (state->readAhead == FloodState::ReadAhead::kBySeeds &&
         frontier.size() * kNodesPerSeedForStreaming >= state->Size())) {
        state->ReadAllNeighbours();
    } else if (state->readAhead == FloodState::ReadAhead::kBySeeds) {
        streamAt = std::max<std::size_t>(1, state->Size() / kClaimedShareForStreaming);
    }
    // The frontier is read from `head` on instead of shifting it: taking the
    // first entry off, in order.
    for (std::size_t head = 0; head < frontier.size(); ++head) {
        FetchAhead(*state, frontier.data(), frontier.size(), head, directions);
        const int32_t id = frontier[head];
        state->closedOrder.push_back(id);
        FloodEntry& current = state->Entry(id);
        if (current.flags & FloodState::kClosed) continue;  // a repeat: expanding it again changes nothing
        current.flags |= FloodState::kClosed;
        claimed.push_back(id);
        if (claimed.size() == streamAt) state->ReadAllNeighbours();
        const FloodNeighbours& neighbours = state->Neighbours(id);
        for (int d = 0; d < directions; ++d) {
            const int32_t nextId = neighbours.id[d];
            if (nextId < 0) continue;
            FloodEntry& next = state->Entry(nextId);
            // Disabled nodes are flooded like any other.
            if (next.flags & FloodState::kClosed) continue;
            const float g = EntryDistance(next, current) + current.cost;
            if (g > kFloodCostLimit) continue;
            if ((next.flags & FloodState::kOpen) && !(next.cost > g)) continue;
            next.cameFrom1 = id + 1;
            next.empire = current.empire;
            next.cost = g;
            next.flags |= FloodState::kOpen | FloodState::kScored;
            frontier.push_back(nextId);
        }
    }
    frontier.clear();
}

namespace {

// Whether a claimed node has a straight neighbour of another empire (one
// the flood may not look at counting as one no seed reached); a missing
// connection is no border.
bool HasOtherStraightNeighbour(FloodState* state, int32_t id) {
    static constexpr int kStraight[4] = {NORTH, SOUTH, EAST, WEST};
    const float own = state->Entry(id).empire;
    const FloodNeighbours& neighbours = state->Neighbours(id);
    for (int d : kStraight) {
        const int32_t neighbour = neighbours.id[d];
        if (neighbour == FloodNeighbours::kNone) continue;
        const float empire = neighbour >= 0 ? state->Entry(neighbour).empire : 0.0f;
        if (empire != own) return true;
    }
    return false;
}

}  // namespace

void BorderCandidates(FloodState* state) {
    const std::vector<int32_t>& claimed = state->claimed;
    std::vector<int32_t>& candidates = state->candidates;
    candidates.clear();
    // The claimed nodes without their repeats, in the order first taken off:
    // each node is looked at once, in that order.
    for (std::size_t i = 0; i < claimed.size(); ++i) {
        FetchAhead(*state, claimed.data(), claimed.size(), i, NUM_DIRECTIONS_MAX);
        if (HasOtherStraightNeighbour(state, claimed[i])) candidates.push_back(claimed[i]);
    }
}

std::size_t TraceBorders(FloodState* state, std::vector<int32_t>* candidates, BorderChainList* chains) {
    std::size_t leftOut = 0;
    // The rules may append to the list: its end is read anew at each position.
    for (std::size_t i = 0; i < candidates->size(); ++i) {
        FetchAhead(*state, candidates->data(), candidates->size(), i, NUM_DIRECTIONS_MAX);
        const int32_t id = (*candidates)[i];
        state->Meet(id);
        FloodEntry& entry = state->Entry(id);
        if (entry.visits >= kMaxBorderVisits) continue;
        ++entry.visits;
        const float empire = static_cast<float>(EmpireOf(entry.empire));
        const FloodNeighbours& neighbours = state->Neighbours(id);
        uint8_t inside = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (NeighbourInTerritory(*state, neighbours.id[kNeighbourBitDirection[bit]], empire))
                inside = static_cast<uint8_t>(inside | (1u << bit));
        const uint8_t outside = static_cast<uint8_t>(~inside);
        const BorderRule* rule = FirstMatchingRule(outside);
        if (!rule || !RuleActs(*rule, outside)) continue;
        // A node that already ends a chain keeps it: that link is left out
        // (LinkBorderNode changes nothing then), the chain being traced ends
        // where it stands and the nodes linked after this one carry on or
        // start chains as the rules say.
        switch (rule->action) {
            case BORDER_LINK_NODE:
                if (LinkBorderNode(state, id, rule->previous, rule->next, chains) != Status::kOk) ++leftOut;
                break;
            case BORDER_UNCLAIM_LINK_NEIGHBOUR: {
                Unclaim(entry);
                const int32_t neighbour = neighbours.id[rule->neighbour];
                if (neighbour >= 0 && LinkBorderNode(state, neighbour, rule->previous, rule->next, chains) != Status::kOk)
                    ++leftOut;
                break;
            }
            case BORDER_UNCLAIM_QUEUE:
                Unclaim(entry);
                for (int8_t d : rule->queue)
                    if (d >= 0) {
                        const int32_t neighbour = neighbours.id[d];
                        if (neighbour >= 0) candidates->push_back(neighbour);
                    }
                break;
        }
    }
    return leftOut;
}

namespace {

// One chain's output walk under way: from the chain's last node back along
// the prev links, ending when there is none, after `maxPositions` positions,
// or back at the start (whose position is then repeated).
struct ChainWalk {
    int32_t start = kNoFloodNode;
    int32_t node = kNoFloodNode;
    BorderLine* line = nullptr;

    void Begin(const BorderChain& chain, BorderLine* into) {
        start = node = chain.last;
        line = into;
    }
    // One position; false once the walk has ended.
    bool Step(const FloodState& state, std::size_t maxPositions) {
        if (node < 0 || line->positions.size() >= maxPositions) return false;
        line->empireID = EmpireOf(state.Empire(node));
        line->positions.push_back(state.Position(node));
        node = state.BorderPrev(node);
        if (node == start) {
            line->positions.push_back(state.Position(start));
            node = kNoFloodNode;
            return false;
        }
        if (node >= 0) __builtin_prefetch(&state.Entry(node));
        return true;
    }
};

// Chains walked side by side: a walk is a chain of dependent misses on a
// large grid, so several walks take turns, each fetching its next node while
// the others go on.
constexpr std::size_t kWalksAtOnce = 8;

}  // namespace

BorderLine WalkBorderChain(const FloodState& state, const BorderChain& chain, std::size_t maxPositions) {
    BorderLine line;
    ChainWalk walk;
    walk.Begin(chain, &line);
    while (walk.Step(state, maxPositions)) {
    }
    return line;
}

void WalkBorderChains(const FloodState& state, const std::vector<const BorderChain*>& chains, std::size_t maxPositions,
                      std::vector<BorderLine>* lines) {
    lines->assign(chains.size(), BorderLine());
    ChainWalk walks[kWalksAtOnce];
    std::size_t active = 0;
    std::size_t next = 0;
    while (active > 0 || next < chains.size()) {
        while (active < kWalksAtOnce && next < chains.size()) {
            walks[active++].Begin(*chains[next], &(*lines)[next]);
            ++next;
        }
        for (std::size_t i = 0; i < active;) {
            if (walks[i].Step(state, maxPositions)) {
                ++i;
            } else {
                walks[i] = walks[--active];
            }
        }
    }
}

std::size_t FloodTerritory(FloodState* state, std::vector<BorderLine>* borders) {
    borders->clear();
    ExpandFlood(state);
    BorderCandidates(state);
    BorderChainList chains;
    const std::size_t leftOut = TraceBorders(state, &state->candidates, &chains);
    // A proper chain holds each node once, so a walk needs no more positions
    // than the Nav has nodes.
    std::vector<const BorderChain*> standing;
    for (const BorderChain& chain : chains.Records())
        if (!chain.merged) standing.push_back(&chain);
    WalkBorderChains(*state, standing, state->Size(), borders);
    return leftOut;
}

void WriteFloodScores(Nav* nav, const FloodState& state, uint64_t order) {
    auto table = std::make_unique<ScoreTable>();
    table->Assign(nav->nodes.Count());
    for (const int32_t id : state.Met())
        if (state.Has(id, FloodState::kScored)) table->Set(static_cast<std::size_t>(id), state.Empire(id), state.Cost(id));
    PublishScores(nav, order, std::move(table));
}
