// A side x side lattice around the origin placed depth first, as generation
// places a grid: each node from its parent, the walk going back to the
// parent once every straight direction has been tried. Long one-sided chains
// in the k-d tree follow, as on a generated map.
#pragma once

#include <cmath>
#include <cstdint>

#include "graph/nav.h"

namespace support {

using PlaceFunction = Node* (*)(Nav*, const Vector&, const Vector&, int, Node*);

/// Places the lattice at height `z`, `grid` wu apart, through `place`
/// (AddNode, or a variant of it that moves the Nav's current node as AddNode
/// does).
inline void PlaceDepthFirst(Nav* nav, int side, int32_t grid, float z = 0.0f, PlaceFunction place = AddNode) {
    const Vector up(0, 0, 1);
    const int half = side / 2;
    auto inside = [&](float v) {
        const long k = std::lround(v / static_cast<float>(grid)) + half;
        return k >= 0 && k < side;
    };
    Node* cursor = place(nav, Vector(0, 0, z), up, NORTH, nullptr);
    while (cursor) {
        int d = 0;
        while (d < NUM_DIRECTIONS && (cursor->scannedDirections & (1u << d))) ++d;
        if (d == NUM_DIRECTIONS) {  // every direction tried: back to the parent
            cursor = cursor->parent;
            continue;
        }
        cursor->scannedDirections = static_cast<uint8_t>(cursor->scannedDirections | (1u << d));
        const Vector next(cursor->pos.x + static_cast<float>(kDirectionStepX[d] * grid),
                          cursor->pos.y + static_cast<float>(kDirectionStepY[d] * grid), z);
        if (!inside(next.x) || !inside(next.y)) continue;
        Node* before = nav->currentNode;
        place(nav, next, up, d, cursor);
        // AddNode moves the cursor only onto a node it created.
        if (nav->currentNode != before) cursor = nav->currentNode;
    }
}

}  // namespace support
