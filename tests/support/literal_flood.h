// The territory flood done the slow, literal way, as the truth that the
// module's flood is checked against (tests) and measured against
// (benchmarks): the frontier is worked by taking its first entry with
// CloseNode (which shifts the rest down), every entry taken is expanded,
// each border candidate is looked for in the list before it is appended,
// rules are found by trying the 54 in order, and a joined chain is erased
// from a plain list of records. It makes the same choices the module makes
// where the rules leave things open: only current nodes of the Nav are
// flooded, queued or linked (any other neighbour looks like one no seed
// reached), a node is traced at most kMaxBorderVisits times, and an output
// walk stores at most as many positions as the Nav has nodes.
//
// Call with the Nav locked, as the module's flood is.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "graph/nav.h"
#include "pathfinding/search.h"
#include "territory/border_rules.h"
#include "territory/flood.h"

namespace literal {

inline bool Current(const Nav* nav, const Node* node) { return node && node->home == nav && node->owner == nav; }

inline Node* Neighbour(const Nav* nav, const Node* node, int direction) {
    Node* n = node->connections[direction];
    if (!Current(nav, n)) return nullptr;
    TouchSearchFields(n);
    return n;
}

inline int32_t Truncate(float value) {
    if (value != value) return 0;
    if (value >= 2147483648.0f) return INT32_MAX;
    if (value <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(value);
}

inline bool InTerritory(const Nav* nav, const Node* node, int direction, float empire) {
    Node* n = node->connections[direction];
    if (!n) return true;
    if (!Current(nav, n)) return false;
    TouchSearchFields(n);
    return n->scoreG > 0.0f && n->scoreF == empire;
}

struct Chains {
    std::vector<BorderChain*> list;
    ~Chains() {
        for (BorderChain* chain : list) delete chain;
    }
};

inline bool Link(const Nav* nav, Node* x, int p, int q, Chains* chains) {
    TouchSearchFields(x);
    if (x->border) return false;
    Node* pn = Neighbour(nav, x, p);
    Node* qn = Neighbour(nav, x, q);
    BorderChain* a = pn ? pn->border : nullptr;
    BorderChain* b = qn ? qn->border : nullptr;
    if (!a && !b) {
        auto* chain = new BorderChain{x, x, false};
        x->border = chain;
        chains->list.push_back(chain);
    } else if (a && !b) {
        if (a->first != a->last) a->last->border = nullptr;
        a->last->borderNext = x;
        x->borderPrev = a->last;
        a->last = x;
        x->border = a;
    } else if (b && !a) {
        if (b->first != b->last) b->first->border = nullptr;
        b->first->borderPrev = x;
        x->borderNext = b->first;
        b->first = x;
        x->border = b;
    } else if (a == b) {
        a->last->border = nullptr;
        a->first->border = nullptr;
        x->border = a;
        x->borderPrev = a->last;
        a->last->borderNext = x;
        x->borderNext = a->first;
        a->first->borderPrev = x;
        a->first = a->last = x;
    } else {
        if (a->first != a->last) a->last->border = nullptr;
        a->last->borderNext = x;
        x->borderPrev = a->last;
        a->last = b->last;
        if (b->first != b->last) b->first->border = nullptr;
        b->first->borderPrev = x;
        x->borderNext = b->first;
        b->last->border = a;
        chains->list.erase(std::find(chains->list.begin(), chains->list.end(), b));
        delete b;
    }
    return true;
}

/// How often the open choices came into play in one flood.
struct Stats {
    int skippedVisits = 0;  ///< candidate entries skipped as handled often enough
    int cutWalks = 0;       ///< output walks ended by the position bound
};

/// The whole flood from `seeds`: reset, seeds, expansion, candidates, tracing
/// and output. Returns the same status and lines as FloodTerritory.
inline FloodStatus Flood(Nav* nav, const std::vector<FloodSeed>& seeds, std::vector<BorderLine>* lines,
                         Stats* stats = nullptr) {
    Stats ignored;
    if (!stats) stats = &ignored;
    lines->clear();
    ResetSearch(nav);
    bool taken = false;
    for (const FloodSeed& seed : seeds) {
        if (!Current(nav, seed.node)) continue;
        TouchSearchFields(seed.node);
        AddToOpen(nav, seed.node);
        seed.node->cameFrom = nullptr;
        seed.node->scoreF = seed.empireID;
        seed.node->scoreG = seed.startCost;
        taken = true;
    }
    if (!taken) return FLOOD_OK;

    const int directions = std::clamp(nav->numDirections, 0, NUM_DIRECTIONS_MAX);
    while (!nav->openList.IsEmpty()) {
        Node* current = nav->openList[0];
        CloseNode(nav, current);
        nav->closedList.AddToTail(current);
        for (int d = 0; d < directions; ++d) {
            Node* n = Neighbour(nav, current, d);
            if (!n || n->closed) continue;
            const float g = NodeDistance(n, current) + current->scoreG;
            if (g > kFloodCostLimit) continue;
            if (n->open && !(n->scoreG > g)) continue;
            n->cameFrom = current;
            n->scoreF = current->scoreF;
            n->scoreG = g;
            AddToOpen(nav, n);
        }
    }

    std::vector<Node*> candidates;
    for (Node* node : nav->closedList) {
        for (int d : {NORTH, SOUTH, EAST, WEST}) {
            Node* c = node->connections[d];
            if (!c) continue;
            float empire = 0.0f;
            if (Current(nav, c)) {
                TouchSearchFields(c);
                empire = c->scoreF;
            }
            if (empire != node->scoreF) {
                if (std::find(candidates.begin(), candidates.end(), node) == candidates.end()) candidates.push_back(node);
                break;
            }
        }
    }

    Chains chains;
    std::map<Node*, int> visits;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        Node* node = candidates[i];
        if (visits[node]++ >= kMaxBorderVisits) {
            ++stats->skippedVisits;
            continue;
        }
        const float e = static_cast<float>(Truncate(node->scoreF));
        uint8_t inside = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (literal::InTerritory(nav, node, kNeighbourBitDirection[bit], e)) inside |= static_cast<uint8_t>(1u << bit);
        const uint8_t outside = static_cast<uint8_t>(~inside);
        const BorderRule* rule = FirstMatchingRuleByScan(outside);
        if (!rule) continue;
        if (rule->further && !(outside & rule->further)) continue;
        if (rule->action == BORDER_LINK_NODE) {
            if (!Link(nav, node, rule->previous, rule->next, &chains)) return FLOOD_BORDER_NOT_NULL;
        } else {
            node->cameFrom = nullptr;
            node->scoreF = 0.0f;
            if (rule->action == BORDER_UNCLAIM_LINK_NEIGHBOUR) {
                if (Node* n = Neighbour(nav, node, rule->neighbour))
                    if (!Link(nav, n, rule->previous, rule->next, &chains)) return FLOOD_BORDER_NOT_NULL;
            } else {
                for (int d : rule->queue)
                    if (d >= 0)
                        if (Node* n = Neighbour(nav, node, d)) candidates.push_back(n);
            }
        }
    }

    for (BorderChain* chain : chains.list) {
        BorderLine line;
        Node* start = chain->last;
        std::size_t steps = 0;
        for (Node* node = start; node; ++steps) {
            if (steps == nav->nodes.Count()) {
                ++stats->cutWalks;
                break;
            }
            line.empireID = Truncate(node->scoreF);
            line.positions.push_back(node->pos);
            node = node->borderPrev;
            if (node == start) {
                line.positions.push_back(start->pos);
                break;
            }
        }
        lines->push_back(line);
    }
    return FLOOD_OK;
}

}  // namespace literal
