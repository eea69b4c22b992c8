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
// The tracing rules are its own: the table below is the rules as they are
// written (mask, value, the neighbours outside and inside by name, the
// further bit, the action in words), read into directions here, so that a
// wrong entry of the module's table shows as a difference instead of being
// shared by both sides.
//
// Its state is its own too: the claims, flags, border links and chains of
// every node live in tables keyed by node record, the frontier and the closed
// list in plain lists of its own; it reads the nodes' positions and
// connections only and writes nothing to them.
//
// Call with the Nav locked, as the module's flood is.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <unordered_map>
#include <sstream>
#include <string>
#include <vector>

#include "graph/nav.h"
#include "pathfinding/search.h"
#include "territory/border_rules.h"
#include "territory/flood.h"

namespace literal {

// ------------------------------------------------------------------ the rules as written

struct WrittenRule {
    int number;
    uint8_t mask, value;
    const char* outside;  ///< the neighbours the mask covers that must be outside
    const char* inside;   ///< ... and those that must be inside
    const char* further;  ///< the neighbour that must be outside too for the action; "" for none
    const char* action;
};

inline const WrittenRule kWrittenRules[] = {
    {1, 0xD7, 0x01, "N", "NE E S W NW", "", "link the node: previous NW, next NE"},
    {2, 0x7D, 0x10, "S", "N E SE SW W", "", "link the node: previous SE, next SW"},
    {3, 0x5F, 0x04, "E", "N NE SE S W", "", "link the node: previous NE, next SE"},
    {4, 0xF5, 0x40, "W", "N E S SW NW", "", "link the node: previous SW, next NW"},
    {5, 0x5F, 0x0E, "NE E SE", "N S W", "", "link the node: previous N, next S"},
    {6, 0x7D, 0x38, "SE S SW", "N E W", "", "link the node: previous E, next W"},
    {7, 0xF1, 0xE0, "SW W NW", "N S", "", "link the node: previous S, next N"},
    {8, 0xD7, 0x83, "N NE NW", "E S W", "", "link the node: previous W, next E"},
    {9, 0xD7, 0x03, "N NE", "E S W NW", "", "link the node: previous NW, next E"},
    {10, 0x5F, 0x06, "NE E", "N SE S W", "", "link the node: previous N, next SE"},
    {11, 0x5F, 0x0C, "E SE", "N NE S W", "", "link the node: previous NE, next S"},
    {12, 0x7D, 0x18, "SE S", "N E SW W", "", "link the node: previous E, next SW"},
    {13, 0x7D, 0x30, "S SW", "N E SE W", "", "link the node: previous SE, next W"},
    {14, 0xF5, 0x60, "SW W", "N E S NW", "", "link the node: previous S, next NW"},
    {15, 0xF5, 0xC0, "W NW", "N E S SW", "", "link the node: previous SW, next N"},
    {16, 0xD7, 0x81, "N NW", "NE E S W", "", "link the node: previous W, next NE"},
    {17, 0xFD, 0x85, "N E NW", "SE S SW W", "", "link the node: previous W, next SE"},
    {18, 0xFD, 0x0D, "N E SE", "S SW W NW", "", "link the node: previous NW, next S"},
    {19, 0xF7, 0x16, "NE E S", "N SW W NW", "", "link the node: previous N, next SW"},
    {20, 0xF7, 0x34, "E S SW", "N NE W NW", "", "link the node: previous NE, next W"},
    {21, 0xDF, 0x58, "SE S W", "N NE E NW", "", "link the node: previous E, next NW"},
    {22, 0xDF, 0xD0, "S W NW", "N NE E SE", "", "link the node: previous SE, next N"},
    {23, 0x7F, 0x61, "N SW W", "NE E SE S", "", "link the node: previous S, next NE"},
    {24, 0x7F, 0x43, "N NE W", "E SE S SW", "", "link the node: previous SW, next E"},
    {25, 0x7F, 0x41, "N W", "NE E SE S SW", "", "link the node: previous SW, next NE"},
    {26, 0xFD, 0x05, "N E", "SE S SW W NW", "", "link the node: previous NW, next SE"},
    {27, 0xF7, 0x14, "E S", "N NE SW W NW", "", "link the node: previous NE, next SW"},
    {28, 0xDF, 0x50, "S W", "N NE E SE NW", "", "link the node: previous SE, next NW"},
    {29, 0xCF, 0xC8, "SE W NW", "N NE E", "S", "link the node: previous E, next N"},
    {30, 0x3F, 0x23, "N NE SW", "E SE S", "W", "link the node: previous S, next E"},
    {31, 0xFC, 0x8C, "E SE NW", "S SW W", "N", "link the node: previous W, next S"},
    {32, 0xF3, 0x32, "NE S SW", "N W NW", "E", "link the node: previous N, next W"},
    {33, 0x55, 0x15, "N E S", "W", "", "link the node: previous NW, next SW"},
    {34, 0x55, 0x45, "N E W", "S", "", "link the node: previous SW, next SE"},
    {35, 0x55, 0x51, "N S W", "E", "", "link the node: previous SE, next NE"},
    {36, 0x55, 0x54, "E S W", "N", "", "link the node: previous NE, next NW"},
    {37, 0xFF, 0xB1, "N S SW NW", "NE E SE W", "", "unclaim the node; link the E neighbour: previous S, next N"},
    {38, 0xFF, 0x1B, "N NE SE S", "E SW W NW", "", "unclaim the node; link the W neighbour: previous N, next S"},
    {39, 0xFF, 0xC6, "NE E W NW", "N SE S SW", "", "unclaim the node; link the S neighbour: previous W, next E"},
    {40, 0xFF, 0x6C, "E SE SW W", "N NE S NW", "", "unclaim the node; link the N neighbour: previous E, next W"},
    {41, 0x7C, 0x4C, "E SE W", "S SW", "", "unclaim the node; queue the N neighbour"},
    {42, 0x1F, 0x13, "N NE S", "E SE", "", "unclaim the node; queue the W neighbour"},
    {43, 0xC7, 0xC4, "E W NW", "N NE", "", "unclaim the node; queue the S neighbour"},
    {44, 0xF1, 0x31, "N S SW", "W NW", "", "unclaim the node; queue the E neighbour"},
    {45, 0x7C, 0x64, "E SW W", "SE S", "", "unclaim the node; queue the N neighbour"},
    {46, 0x1F, 0x19, "N SE S", "NE E", "", "unclaim the node; queue the W neighbour"},
    {47, 0xC7, 0x46, "NE E W", "N NW", "", "unclaim the node; queue the S neighbour"},
    {48, 0xF1, 0x91, "N S NW", "SW W", "", "unclaim the node; queue the E neighbour"},
    {49, 0xFF, 0x44, "E W", "N NE SE S SW NW", "", "unclaim the node; queue the N neighbour; queue the S neighbour"},
    {50, 0xFF, 0x11, "N S", "NE E SE SW W NW", "", "unclaim the node; queue the E neighbour; queue the W neighbour"},
    {51, 0xFF, 0x12, "NE S", "N E SE SW W NW", "", "unclaim the node; queue the W neighbour"},
    {52, 0xFF, 0x84, "E NW", "N NE SE S SW W", "", "unclaim the node; queue the S neighbour"},
    {53, 0xFF, 0x21, "N SW", "NE E SE S W NW", "", "unclaim the node; queue the E neighbour"},
    {54, 0xFF, 0x48, "SE W", "N NE E S SW NW", "", "unclaim the node; queue the N neighbour"},
};
inline constexpr std::size_t kWrittenRuleCount = sizeof(kWrittenRules) / sizeof(kWrittenRules[0]);

inline const char* const kBitNames[8] = {"N", "NE", "E", "SE", "S", "SW", "W", "NW"};

/// The outside-byte bits of a list of neighbour names ("N NE W").
inline uint8_t Bits(const std::string& names) {
    uint8_t bits = 0;
    std::istringstream words(names);
    for (std::string word; words >> word;) {
        bool known = false;
        for (int bit = 0; bit < 8; ++bit)
            if (word == kBitNames[bit]) {
                bits = static_cast<uint8_t>(bits | (1u << bit));
                known = true;
            }
        if (!known) {
            std::fprintf(stderr, "literal flood: unknown neighbour '%s'\n", word.c_str());
            std::abort();
        }
    }
    return bits;
}

/// The direction number (graph/nav.h) of a neighbour name, the name possibly
/// followed by a comma.
inline int Direction(std::string name) {
    if (!name.empty() && name.back() == ',') name.pop_back();
    for (int bit = 0; bit < 8; ++bit)
        if (name == kBitNames[bit]) return kNeighbourBitDirection[bit];
    std::fprintf(stderr, "literal flood: unknown direction '%s'\n", name.c_str());
    std::abort();
}

/// A rule read from its written form; directions -1 where there are none.
struct Rule {
    uint8_t mask = 0, value = 0, further = 0;
    BorderAction action = BORDER_LINK_NODE;
    int neighbour = -1, previous = -1, next = -1;
    int queue[2] = {-1, -1};
};

/// Reads one written rule: its action is one of "link the node: previous
/// A, next B", "unclaim the node; link the D neighbour: previous A, next B"
/// and "unclaim the node; queue the D neighbour[; queue the D neighbour]".
/// Anything else stops the program: the table is mistyped.
inline Rule Read(const WrittenRule& written) {
    Rule rule;
    rule.mask = written.mask;
    rule.value = written.value;
    rule.further = Bits(written.further);
    std::istringstream words(written.action);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    auto bad = [&] {
        std::fprintf(stderr, "literal flood: rule %d: cannot read '%s'\n", written.number, written.action);
        std::abort();
    };
    auto linkDirections = [&](std::size_t at) {
        // "previous A, next B" from w[at]
        if (w.size() != at + 4 || w[at] != "previous" || w[at + 2] != "next") bad();
        rule.previous = Direction(w[at + 1]);
        rule.next = Direction(w[at + 3]);
    };
    if (w.size() >= 3 && w[0] == "link" && w[1] == "the" && w[2] == "node:") {
        rule.action = BORDER_LINK_NODE;
        linkDirections(3);
    } else if (w.size() >= 3 && w[0] == "unclaim" && w[1] == "the" && w[2] == "node;") {
        if (w.size() >= 7 && w[3] == "link" && w[4] == "the" && w[6] == "neighbour:") {
            rule.action = BORDER_UNCLAIM_LINK_NEIGHBOUR;
            rule.neighbour = Direction(w[5]);
            linkDirections(7);
        } else {
            rule.action = BORDER_UNCLAIM_QUEUE;
            std::size_t at = 3;
            int queued = 0;
            while (at < w.size()) {
                if (queued == 2 || w.size() < at + 4 || w[at] != "queue" || w[at + 1] != "the" ||
                    (w[at + 3] != "neighbour" && w[at + 3] != "neighbour;"))
                    bad();
                rule.queue[queued++] = Direction(w[at + 2]);
                at += 4;
            }
            if (queued == 0) bad();
        }
    } else {
        bad();
    }
    return rule;
}

/// The written rules read, in their order.
inline const std::vector<Rule>& Rules() {
    static const std::vector<Rule> rules = [] {
        std::vector<Rule> read;
        for (const WrittenRule& written : kWrittenRules) read.push_back(Read(written));
        return read;
    }();
    return rules;
}

/// The first written rule whose test holds, by trying them in order; null
/// when none does.
inline const Rule* FirstMatch(uint8_t outside) {
    for (const Rule& rule : Rules())
        if ((outside & rule.mask) == rule.value) return &rule;
    return nullptr;
}

// ------------------------------------------------------------------ the flood

struct Chain {
    Node* first;
    Node* last;
};

/// What the flood holds of one node: the claim (empire id in scoreF, cost
/// in scoreG), where it came from, the frontier flags, the chain it holds
/// and its border links. A node it never met holds the defaults.
struct Fields {
    float scoreF = 0.0f;
    float scoreG = 0.0f;
    Node* cameFrom = nullptr;
    bool open = false;
    bool closed = false;
    Chain* border = nullptr;
    Node* borderPrev = nullptr;
    Node* borderNext = nullptr;
};

/// The whole state of one literal flood.
struct Tables {
    std::unordered_map<const Node*, Fields> fields;
    /// The frontier, its first entry taken off by shifting the rest down.
    std::vector<Node*> openList;
    /// Every entry taken off, in order.
    std::vector<Node*> closedList;

    Fields& operator[](const Node* node) { return fields[node]; }
    Fields Get(const Node* node) const {
        auto found = fields.find(node);
        return found == fields.end() ? Fields() : found->second;
    }
};

inline bool Current(const Nav* nav, const Node* node) { return node && node->home == nav && node->Owner() == nav; }

inline Node* Neighbour(const Nav* nav, const Node* node, int direction) {
    Node* n = node->connections[direction];
    return Current(nav, n) ? n : nullptr;
}

inline int32_t Truncate(float value) {
    if (value != value) return 0;
    if (value >= 2147483648.0f) return INT32_MAX;
    if (value <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(value);
}

inline bool InTerritory(const Nav* nav, Tables& t, const Node* node, int direction, float empire) {
    Node* n = node->connections[direction];
    if (!n) return true;
    if (!Current(nav, n)) return false;
    return t[n].scoreG > 0.0f && t[n].scoreF == empire;
}

inline void AddToOpen(Tables& t, Node* node) {
    t[node].open = true;
    t.openList.push_back(node);
}

/// Marks the node closed and takes its first entry off the frontier.
inline void CloseNode(Tables& t, Node* node) {
    t[node].closed = true;
    t.openList.erase(std::find(t.openList.begin(), t.openList.end(), node));
}

struct Chains {
    std::vector<Chain*> list;
    ~Chains() {
        for (Chain* chain : list) delete chain;
    }
};

inline bool Link(const Nav* nav, Tables& t, Node* x, int p, int q, Chains* chains) {
    if (t[x].border) return false;
    Node* pn = Neighbour(nav, x, p);
    Node* qn = Neighbour(nav, x, q);
    Chain* a = pn ? t[pn].border : nullptr;
    Chain* b = qn ? t[qn].border : nullptr;
    if (!a && !b) {
        auto* chain = new Chain{x, x};
        t[x].border = chain;
        chains->list.push_back(chain);
    } else if (a && !b) {
        if (a->first != a->last) t[a->last].border = nullptr;
        t[a->last].borderNext = x;
        t[x].borderPrev = a->last;
        a->last = x;
        t[x].border = a;
    } else if (b && !a) {
        if (b->first != b->last) t[b->first].border = nullptr;
        t[b->first].borderPrev = x;
        t[x].borderNext = b->first;
        b->first = x;
        t[x].border = b;
    } else if (a == b) {
        t[a->last].border = nullptr;
        t[a->first].border = nullptr;
        t[x].border = a;
        t[x].borderPrev = a->last;
        t[a->last].borderNext = x;
        t[x].borderNext = a->first;
        t[a->first].borderPrev = x;
        a->first = a->last = x;
    } else {
        if (a->first != a->last) t[a->last].border = nullptr;
        t[a->last].borderNext = x;
        t[x].borderPrev = a->last;
        a->last = b->last;
        if (b->first != b->last) t[b->first].border = nullptr;
        t[b->first].borderPrev = x;
        t[x].borderNext = b->first;
        t[b->last].border = a;
        chains->list.erase(std::find(chains->list.begin(), chains->list.end(), b));
        delete b;
    }
    return true;
}

/// How often the open choices came into play in one flood.
struct Stats {
    int skippedVisits = 0;  ///< candidate entries skipped as handled often enough
    int cutWalks = 0;       ///< output walks ended by the position bound
    int leftOut = 0;        ///< links left out: the node already held a chain
};

/// What the tracing does when a node to be linked already holds a chain.
enum class ChainHolder {
    /// Stop with Status::kBorderNotNull, the lines empty: the rules as written.
    Raise,
    /// Leave that link out and go on, as the module's flood does.
    LeaveOut,
};

/// The whole flood from `seeds`: seeds, expansion, candidates, tracing and
/// output, its state in `tables` (cleared first; a table of its own when
/// null). With ChainHolder::LeaveOut the lines are those of FloodTerritory;
/// with Raise they are too wherever no link is left out (else the status
/// says so and the lines are empty).
inline Status Flood(Nav* nav, const std::vector<FloodSeed>& seeds, std::vector<BorderLine>* lines,
                         Stats* stats = nullptr, ChainHolder holder = ChainHolder::Raise, Tables* tables = nullptr) {
    Stats ignored;
    if (!stats) stats = &ignored;
    Tables own;
    Tables& t = tables ? *tables : own;
    t = Tables();
    lines->clear();
    bool taken = false;
    for (const FloodSeed& seed : seeds) {
        if (!Current(nav, seed.node)) continue;
        AddToOpen(t, seed.node);
        t[seed.node].cameFrom = nullptr;
        t[seed.node].scoreF = seed.empireID;
        t[seed.node].scoreG = seed.startCost;
        taken = true;
    }
    if (!taken) return Status::kOk;

    const int directions = std::clamp(nav->numDirections, 0, NUM_DIRECTIONS_MAX);
    while (!t.openList.empty()) {
        Node* current = t.openList[0];
        CloseNode(t, current);
        t.closedList.push_back(current);
        for (int d = 0; d < directions; ++d) {
            Node* n = Neighbour(nav, current, d);
            if (!n || t[n].closed) continue;
            const float g = NodeDistance(n, current) + t[current].scoreG;
            if (g > kFloodCostLimit) continue;
            if (t[n].open && !(t[n].scoreG > g)) continue;
            t[n].cameFrom = current;
            t[n].scoreF = t[current].scoreF;
            t[n].scoreG = g;
            AddToOpen(t, n);
        }
    }

    std::vector<Node*> candidates;
    for (Node* node : t.closedList) {
        for (int d : {NORTH, SOUTH, EAST, WEST}) {
            Node* c = node->connections[d];
            if (!c) continue;
            const float empire = Current(nav, c) ? t[c].scoreF : 0.0f;
            if (empire != t[node].scoreF) {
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
        const float e = static_cast<float>(Truncate(t[node].scoreF));
        uint8_t inside = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (literal::InTerritory(nav, t, node, kNeighbourBitDirection[bit], e)) inside |= static_cast<uint8_t>(1u << bit);
        const uint8_t outside = static_cast<uint8_t>(~inside);
        const Rule* rule = FirstMatch(outside);
        if (!rule) continue;
        if (rule->further && !(outside & rule->further)) continue;
        // Links x; false when the flood stops there.
        auto link = [&](Node* x) {
            if (Link(nav, t, x, rule->previous, rule->next, &chains)) return true;
            ++stats->leftOut;
            return holder == ChainHolder::LeaveOut;
        };
        if (rule->action == BORDER_LINK_NODE) {
            if (!link(node)) return Status::kBorderNotNull;
        } else {
            t[node].cameFrom = nullptr;
            t[node].scoreF = 0.0f;
            if (rule->action == BORDER_UNCLAIM_LINK_NEIGHBOUR) {
                if (Node* n = Neighbour(nav, node, rule->neighbour))
                    if (!link(n)) return Status::kBorderNotNull;
            } else {
                for (int d : rule->queue)
                    if (d >= 0)
                        if (Node* n = Neighbour(nav, node, d)) candidates.push_back(n);
            }
        }
    }

    for (Chain* chain : chains.list) {
        BorderLine line;
        Node* start = chain->last;
        std::size_t steps = 0;
        for (Node* node = start; node; ++steps) {
            if (steps == nav->nodes.Count()) {
                ++stats->cutWalks;
                break;
            }
            line.empireID = Truncate(t[node].scoreF);
            line.positions.push_back(node->pos);
            node = t[node].borderPrev;
            if (node == start) {
                line.positions.push_back(start->pos);
                break;
            }
        }
        lines->push_back(line);
    }
    return Status::kOk;
}

}  // namespace literal
