// The border tracing rules of the territory flood, as data.
//
// The tracing pass describes a claimed node's eight neighbours by one byte,
// clockwise from north (bit 0x01 N, 0x02 NE, 0x04 E, 0x08 SE, 0x10 S,
// 0x20 SW, 0x40 W, 0x80 NW): a bit is set in the "outside" byte when the
// neighbour in that direction does not belong to the node's territory. The
// first rule whose test holds (outside AND mask == value) decides what is
// done with the node; when none holds, nothing is done. A rule with a further
// bit acts only if that bit is set in the outside byte too, and otherwise
// does nothing (later rules are not tried then).
#pragma once

#include <cstddef>
#include <cstdint>

enum BorderAction : uint8_t {
    /// Link the node itself into the border chains.
    BORDER_LINK_NODE = 1,
    /// Unclaim the node and link its neighbour in `neighbour`.
    BORDER_UNCLAIM_LINK_NEIGHBOUR = 2,
    /// Unclaim the node and queue its neighbours in `queue` for tracing.
    BORDER_UNCLAIM_QUEUE = 3,
};

/// Direction numbers (graph/nav.h) of the eight neighbour bits, bit 0 first.
constexpr int kNeighbourBitDirection[8] = {0 /*N*/, 4 /*NE*/, 2 /*E*/, 6 /*SE*/, 1 /*S*/, 7 /*SW*/, 3 /*W*/, 5 /*NW*/};

struct BorderRule {
    uint8_t mask;
    uint8_t value;
    /// A bit that must also be set in the outside byte for the action; 0: none.
    uint8_t further;
    BorderAction action;
    /// The neighbour linked (BORDER_UNCLAIM_LINK_NEIGHBOUR), else -1.
    int8_t neighbour;
    /// The previous and next directions of the link, seen from the node
    /// linked (the node itself or that neighbour); -1 when nothing is linked.
    int8_t previous;
    int8_t next;
    /// Neighbours queued (BORDER_UNCLAIM_QUEUE) in this order; -1 for none.
    int8_t queue[2];
};

/// The 54 rules in the order they are tried.
extern const BorderRule kBorderRules[];
extern const std::size_t kBorderRuleCount;

/// The first rule whose test holds for `outside`, found by trying the rules
/// in order; null when none does. The further bit is not looked at.
const BorderRule* FirstMatchingRuleByScan(uint8_t outside);

/// The same answer from a table made once from the scan: what the tracing
/// pass uses for every node it handles.
const BorderRule* FirstMatchingRule(uint8_t outside);

/// Whether a matched rule acts on `outside` (its further bit, if any, set).
inline bool RuleActs(const BorderRule& rule, uint8_t outside) {
    return rule.further == 0 || (outside & rule.further) != 0;
}
