#include "territory/border_rules.h"

#include <array>

#include "graph/nav.h"

namespace {

constexpr int8_t N = NORTH, S = SOUTH, E = EAST, W = WEST;
constexpr int8_t NE = NORTHEAST, NW = NORTHWEST, SE = SOUTHEAST, SW = SOUTHWEST;
constexpr int8_t NONE = -1;
// Bits of the outside byte named for the further-bit column.
constexpr uint8_t BIT_N = 0x01, BIT_E = 0x04, BIT_S = 0x10, BIT_W = 0x40;

constexpr BorderRule Link(uint8_t mask, uint8_t value, int8_t previous, int8_t next, uint8_t further = 0) {
    return {mask, value, further, BORDER_LINK_NODE, NONE, previous, next, {NONE, NONE}};
}
constexpr BorderRule LinkNeighbour(uint8_t value, int8_t neighbour, int8_t previous, int8_t next) {
    return {0xFF, value, 0, BORDER_UNCLAIM_LINK_NEIGHBOUR, neighbour, previous, next, {NONE, NONE}};
}
constexpr BorderRule Queue(uint8_t mask, uint8_t value, int8_t first, int8_t second = NONE) {
    return {mask, value, 0, BORDER_UNCLAIM_QUEUE, NONE, NONE, NONE, {first, second}};
}

}  // namespace

const BorderRule kBorderRules[] = {
    // A single outside neighbour on a straight side: the border runs along
    // that side, between the two diagonal neighbours next to it.
    Link(0xD7, 0x01, NW, NE),  //  1  N
    Link(0x7D, 0x10, SE, SW),  //  2  S
    Link(0x5F, 0x04, NE, SE),  //  3  E
    Link(0xF5, 0x40, SW, NW),  //  4  W
    // A straight side with both its corners outside.
    Link(0x5F, 0x0E, N, S),    //  5  NE E SE
    Link(0x7D, 0x38, E, W),    //  6  SE S SW
    Link(0xF1, 0xE0, S, N),    //  7  SW W NW
    Link(0xD7, 0x83, W, E),    //  8  N NE NW
    // A straight side with one corner outside.
    Link(0xD7, 0x03, NW, E),   //  9  N NE
    Link(0x5F, 0x06, N, SE),   // 10  NE E
    Link(0x5F, 0x0C, NE, S),   // 11  E SE
    Link(0x7D, 0x18, E, SW),   // 12  SE S
    Link(0x7D, 0x30, SE, W),   // 13  S SW
    Link(0xF5, 0x60, S, NW),   // 14  SW W
    Link(0xF5, 0xC0, SW, N),   // 15  W NW
    Link(0xD7, 0x81, W, NE),   // 16  N NW
    // Outer corners: two straight sides and one corner outside.
    Link(0xFD, 0x85, W, SE),   // 17  N E NW
    Link(0xFD, 0x0D, NW, S),   // 18  N E SE
    Link(0xF7, 0x16, N, SW),   // 19  NE E S
    Link(0xF7, 0x34, NE, W),   // 20  E S SW
    Link(0xDF, 0x58, E, NW),   // 21  SE S W
    Link(0xDF, 0xD0, SE, N),   // 22  S W NW
    Link(0x7F, 0x61, S, NE),   // 23  N SW W
    Link(0x7F, 0x43, SW, E),   // 24  N NE W
    // Outer corners: two straight sides outside.
    Link(0x7F, 0x41, SW, NE),  // 25  N W
    Link(0xFD, 0x05, NW, SE),  // 26  N E
    Link(0xF7, 0x14, NE, SW),  // 27  E S
    Link(0xDF, 0x50, SE, NW),  // 28  S W
    // Only when a fourth side is outside too.
    Link(0xCF, 0xC8, E, N, BIT_S),  // 29  SE W NW
    Link(0x3F, 0x23, S, E, BIT_W),  // 30  N NE SW
    Link(0xFC, 0x8C, W, S, BIT_N),  // 31  E SE NW
    Link(0xF3, 0x32, N, W, BIT_E),  // 32  NE S SW
    // Tips: three straight sides outside.
    Link(0x55, 0x15, NW, SW),  // 33  N E S
    Link(0x55, 0x45, SW, SE),  // 34  N E W
    Link(0x55, 0x51, SE, NE),  // 35  N S W
    Link(0x55, 0x54, NE, NW),  // 36  E S W
    // A node that only bridges: the border moves to its neighbour.
    LinkNeighbour(0xB1, E, S, N),  // 37  N S SW NW
    LinkNeighbour(0x1B, W, N, S),  // 38  N NE SE S
    LinkNeighbour(0xC6, S, W, E),  // 39  NE E W NW
    LinkNeighbour(0x6C, N, E, W),  // 40  E SE SW W
    // Narrow spots: the node is given up and the neighbours behind it are
    // traced again.
    Queue(0x7C, 0x4C, N),     // 41  E SE W
    Queue(0x1F, 0x13, W),     // 42  N NE S
    Queue(0xC7, 0xC4, S),     // 43  E W NW
    Queue(0xF1, 0x31, E),     // 44  N S SW
    Queue(0x7C, 0x64, N),     // 45  E SW W
    Queue(0x1F, 0x19, W),     // 46  N SE S
    Queue(0xC7, 0x46, S),     // 47  NE E W
    Queue(0xF1, 0x91, E),     // 48  N S NW
    Queue(0xFF, 0x44, N, S),  // 49  E W
    Queue(0xFF, 0x11, E, W),  // 50  N S
    Queue(0xFF, 0x12, W),     // 51  NE S
    Queue(0xFF, 0x84, S),     // 52  E NW
    Queue(0xFF, 0x21, E),     // 53  N SW
    Queue(0xFF, 0x48, N),     // 54  SE W
};
const std::size_t kBorderRuleCount = sizeof(kBorderRules) / sizeof(kBorderRules[0]);
static_assert(sizeof(kBorderRules) / sizeof(kBorderRules[0]) == 54);

const BorderRule* FirstMatchingRuleByScan(uint8_t outside) {
    for (const BorderRule& rule : kBorderRules)
        if ((outside & rule.mask) == rule.value) return &rule;
    return nullptr;
}

const BorderRule* FirstMatchingRule(uint8_t outside) {
    // The scan's answer for each of the 256 bytes, made on first use.
    static const std::array<const BorderRule*, 256> table = [] {
        std::array<const BorderRule*, 256> answers{};
        for (int byte = 0; byte < 256; ++byte) answers[byte] = FirstMatchingRuleByScan(static_cast<uint8_t>(byte));
        return answers;
    }();
    return table[outside];
}
