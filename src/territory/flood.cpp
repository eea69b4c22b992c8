#include "territory/flood.h"

#include <algorithm>

#include "graph/nav.h"
#include "pathfinding/search.h"
#include "territory/border_rules.h"

namespace {

constexpr std::size_t kFetchAhead = 16;

// Every pass of the flood works through a list of nodes that it knows ahead
// of time, and on a large grid each node and neighbour it reads is a cache
// miss. So the record of the entry some way ahead is fetched, and the
// neighbours (directions 0 to `directions` - 1) of one nearer, whose links
// are in by then: the misses overlap instead of queueing one after another.
// `wholeRecord` fetches the record's last line too (id and border links).
void FetchAhead(Node* const* list, std::size_t count, std::size_t at, int directions, bool wholeRecord) {
    if (at + kFetchAhead < count) {
        const Node* ahead = list[at + kFetchAhead];
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead->connections);
        if (wholeRecord) __builtin_prefetch(&ahead->border);
    }
    if (at + kFetchAhead / 2 < count) {
        const Node* near = list[at + kFetchAhead / 2];
        for (int d = 0; d < directions; ++d)
            if (const Node* next = near->connections[d]) __builtin_prefetch(next);
    }
}

// One of this Nav's current nodes. The home is checked first: it never
// changes, while the owner of another Nav's node may be changing under that
// Nav's lock right now.
bool FloodsOver(const Nav* nav, const Node* node) { return node->home == nav && node->Owner() == nav; }

// The empire id a traced or walked node stands for: its scoreF truncated
// toward zero. Ids are int32 values kept in single precision, so the largest
// come back as 2^31 and saturate instead of overflowing.
int32_t EmpireOf(const Node* node) {
    const float score = node->scoreF;
    if (score != score) return 0;
    if (score >= 2147483648.0f) return INT32_MAX;
    if (score <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(score);
}

void Unclaim(Node* node) {
    node->cameFrom = nullptr;
    node->scoreF = 0.0f;
}

// The chain a neighbour holds, none where there is no usable neighbour.
BorderChain* ChainAt(const Nav* nav, const Node* node, int direction) {
    Node* neighbour = FloodNeighbour(nav, node, direction);
    return neighbour ? neighbour->border : nullptr;
}

}  // namespace

BorderChain* BorderChainList::Create(Node* node) {
    records_.push_back(BorderChain{node, node, false});
    return &records_.back();
}

Node* FloodNeighbour(const Nav* nav, const Node* node, int direction) {
    Node* neighbour = node->connections[direction];
    if (!neighbour || !FloodsOver(nav, neighbour)) return nullptr;
    TouchSearchFields(neighbour);
    return neighbour;
}

bool InTerritory(const Nav* nav, const Node* node, int direction, float empireID) {
    const Node* neighbour = node->connections[direction];
    if (!neighbour) return true;
    if (!FloodsOver(nav, neighbour)) return false;
    return RecordScoreG(neighbour) > 0.0f && RecordScoreF(neighbour) == empireID;
}

FloodStatus LinkBorderNode(const Nav* nav, Node* node, int previous, int next, BorderChainList* chains) {
    TouchSearchFields(node);
    if (node->border) return FLOOD_BORDER_NOT_NULL;
    BorderChain* a = ChainAt(nav, node, previous);
    BorderChain* b = ChainAt(nav, node, next);
    if (!a && !b) {
        node->border = chains->Create(node);
    } else if (a && !b) {
        // After a's last node.
        Node* last = a->last;
        if (a->first != last) last->border = nullptr;
        last->borderNext = node;
        node->borderPrev = last;
        a->last = node;
        node->border = a;
    } else if (b && !a) {
        // Before b's first node.
        Node* first = b->first;
        if (first != b->last) first->border = nullptr;
        first->borderPrev = node;
        node->borderNext = first;
        b->first = node;
        node->border = b;
    } else if (a == b) {
        // Both ends of one chain: the node closes it into a ring and alone holds it.
        Node* last = a->last;
        Node* first = a->first;
        last->border = nullptr;
        first->border = nullptr;
        node->border = a;
        node->borderPrev = last;
        last->borderNext = node;
        node->borderNext = first;
        first->borderPrev = node;
        a->first = a->last = node;
    } else {
        // Joins a (before the node) and b (after it) into a; the node lies
        // inside the joined chain and holds none.
        Node* aLast = a->last;
        if (a->first != aLast) aLast->border = nullptr;
        aLast->borderNext = node;
        node->borderPrev = aLast;
        a->last = b->last;
        Node* bFirst = b->first;
        if (bFirst != b->last) bFirst->border = nullptr;
        bFirst->borderPrev = node;
        node->borderNext = bFirst;
        b->last->border = a;
        chains->Remove(b);
    }
    return FLOOD_OK;
}

void BeginFlood(Nav* nav) { ResetSearch(nav); }

bool AddFloodSeed(Nav* nav, const FloodSeed& seed) {
    Node* node = seed.node;
    if (!node || !FloodsOver(nav, node)) return false;
    TouchSearchFields(node);
    AddToOpen(nav, node);
    node->cameFrom = nullptr;
    node->scoreF = seed.empireID;
    node->scoreG = seed.startCost;
    return true;
}

std::vector<Node*> ExpandFlood(Nav* nav) {
    std::vector<Node*> claimed;
    GrowableArray<Node*>& frontier = nav->openList;
    const int directions = std::clamp(nav->numDirections, 0, NUM_DIRECTIONS_MAX);
    // The frontier is read from `head` on instead of shifting it: taking the
    // first entry is what CloseNode does with the node at the front (its
    // first entry is the front one), so the order is the same.
    for (std::size_t head = 0; head < frontier.Count(); ++head) {
        FetchAhead(frontier.begin(), frontier.Count(), head, directions, false);
        Node* current = frontier[head];
        nav->closedList.AddToTail(current);
        if (current->closed) continue;  // a repeat: expanding it again changes nothing
        current->closed = true;
        claimed.push_back(current);
        for (int d = 0; d < directions; ++d) {
            Node* next = FloodNeighbour(nav, current, d);
            // Disabled nodes are flooded like any other.
            if (!next || next->closed) continue;
            const float g = NodeDistance(next, current) + current->scoreG;
            if (g > kFloodCostLimit) continue;
            if (next->open && !(next->scoreG > g)) continue;
            next->cameFrom = current;
            next->scoreF = current->scoreF;
            next->scoreG = g;
            next->open = true;
            frontier.AddToTail(next);
        }
    }
    frontier.RemoveAll();
    return claimed;
}

std::vector<Node*> BorderCandidates(const Nav* nav, const std::vector<Node*>& claimed) {
    static constexpr int kStraight[4] = {NORTH, SOUTH, EAST, WEST};
    std::vector<Node*> candidates;
    // The closed list without its repeats: a node stands in it first where it
    // was first taken off, so each node is looked at once, in that order.
    for (std::size_t i = 0; i < claimed.size(); ++i) {
        FetchAhead(claimed.data(), claimed.size(), i, 4, false);
        Node* node = claimed[i];
        for (int d : kStraight) {
            const Node* neighbour = node->connections[d];
            if (!neighbour) continue;
            // A neighbour the flood may not look at counts as one no seed reached.
            const float empire = FloodsOver(nav, neighbour) ? RecordScoreF(neighbour) : 0.0f;
            if (empire != node->scoreF) {
                candidates.push_back(node);
                break;
            }
        }
    }
    return candidates;
}

std::size_t TraceBorders(Nav* nav, std::vector<Node*>* candidates, BorderChainList* chains) {
    std::vector<uint8_t> visits(nav->nodes.Count(), 0);
    std::size_t leftOut = 0;
    // The rules may append to the list: its end is read anew at each position.
    for (std::size_t i = 0; i < candidates->size(); ++i) {
        FetchAhead(candidates->data(), candidates->size(), i, NUM_DIRECTIONS_MAX, true);
        Node* node = (*candidates)[i];
        uint8_t& seen = visits[static_cast<std::size_t>(node->id)];
        if (seen >= kMaxBorderVisits) continue;
        ++seen;
        TouchSearchFields(node);
        const float empire = static_cast<float>(EmpireOf(node));
        uint8_t inside = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (InTerritory(nav, node, kNeighbourBitDirection[bit], empire)) inside = static_cast<uint8_t>(inside | (1u << bit));
        const uint8_t outside = static_cast<uint8_t>(~inside);
        const BorderRule* rule = FirstMatchingRule(outside);
        if (!rule || !RuleActs(*rule, outside)) continue;
        // A node that already ends a chain keeps it: that link is left out
        // (LinkBorderNode changes nothing then), the chain being traced ends
        // where it stands and the nodes linked after this one carry on or
        // start chains as the rules say.
        switch (rule->action) {
            case BORDER_LINK_NODE:
                if (LinkBorderNode(nav, node, rule->previous, rule->next, chains) != FLOOD_OK) ++leftOut;
                break;
            case BORDER_UNCLAIM_LINK_NEIGHBOUR:
                Unclaim(node);
                if (Node* neighbour = FloodNeighbour(nav, node, rule->neighbour))
                    if (LinkBorderNode(nav, neighbour, rule->previous, rule->next, chains) != FLOOD_OK) ++leftOut;
                break;
            case BORDER_UNCLAIM_QUEUE:
                Unclaim(node);
                for (int8_t d : rule->queue)
                    if (d >= 0)
                        if (Node* neighbour = FloodNeighbour(nav, node, d)) candidates->push_back(neighbour);
                break;
        }
    }
    return leftOut;
}

namespace {

// One chain's output walk under way: from the chain's last node back along
// borderPrev, ending when there is none, after `maxPositions` positions, or
// back at the start (whose position is then repeated).
struct ChainWalk {
    Node* start = nullptr;
    Node* node = nullptr;
    BorderLine* line = nullptr;

    void Begin(const BorderChain& chain, BorderLine* into) {
        start = node = chain.last;
        line = into;
    }
    // One position; false once the walk has ended.
    bool Step(std::size_t maxPositions) {
        if (!node || line->positions.size() >= maxPositions) return false;
        TouchSearchFields(node);
        line->empireID = EmpireOf(node);
        line->positions.push_back(node->pos);
        node = node->borderPrev;
        if (node == start) {
            line->positions.push_back(start->pos);
            node = nullptr;
            return false;
        }
        if (node) {
            __builtin_prefetch(node);
            __builtin_prefetch(&node->borderPrev);
        }
        return true;
    }
};

// Chains walked side by side: a walk is a chain of dependent misses on a
// large grid, so several walks take turns, each fetching its next node while
// the others go on.
constexpr std::size_t kWalksAtOnce = 8;

}  // namespace

BorderLine WalkBorderChain(const BorderChain& chain, std::size_t maxPositions) {
    BorderLine line;
    ChainWalk walk;
    walk.Begin(chain, &line);
    while (walk.Step(maxPositions)) {
    }
    return line;
}

void WalkBorderChains(const std::vector<const BorderChain*>& chains, std::size_t maxPositions,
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
            if (walks[i].Step(maxPositions)) {
                ++i;
            } else {
                walks[i] = walks[--active];
            }
        }
    }
}

std::size_t FloodTerritory(Nav* nav, std::vector<BorderLine>* borders) {
    borders->clear();
    std::vector<Node*> candidates = BorderCandidates(nav, ExpandFlood(nav));
    BorderChainList chains;
    const std::size_t leftOut = TraceBorders(nav, &candidates, &chains);
    // A proper chain holds each node once, so a walk needs no more positions
    // than the Nav has nodes.
    std::vector<const BorderChain*> standing;
    for (const BorderChain& chain : chains.Records())
        if (!chain.merged) standing.push_back(&chain);
    WalkBorderChains(standing, nav->nodes.Count(), borders);
    return leftOut;
}
