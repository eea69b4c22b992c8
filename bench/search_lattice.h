// The open eight-connected lattices the path search benchmarks run on, and
// their pseudo-random pairs: one definition, so that every search measured
// against another walks the same nodes between the same ends.
//
// A lattice is side x side nodes, 32 wu apart, all at z = 0 (so many equal
// scores), each linked to its eight neighbours that exist, built directly
// (no traces). The three sides used are 100, 316 and 1000 (10^4, 10^5 and
// 10^6 nodes); each is made once per process.
#pragma once

#include <cmath>
#include <cstddef>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "../tests/support/test_services.h"
#include "graph/nav.h"

namespace bench {

constexpr float kLatticeStep = 32.0f;

struct OpenGrid {
    int side = 0;
    Nav* nav = nullptr;
    explicit OpenGrid(int s) : side(s) {
        nav = ConstructNav(32, TestServices());
        nav->numDirections = 8;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                AppendNode(nav, ConstructNode(nav->nodePool, Vector(x * kLatticeStep, y * kLatticeStep, 0),
                                              Vector(0, 0, 1), nullptr));
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                for (int d = 0; d < 8; ++d) {
                    const int nx = x + kDirectionStepX[d], ny = y + kDirectionStepY[d];
                    if (nx >= 0 && ny >= 0 && nx < side && ny < side) At(x, y)->connections[d] = At(nx, ny);
                }
    }
    ~OpenGrid() { FreeNav(nav); }
    OpenGrid(const OpenGrid&) = delete;
    OpenGrid& operator=(const OpenGrid&) = delete;
    Node* At(int x, int y) const { return nav->nodes[static_cast<std::size_t>(y * side + x)]; }
    int Count() const { return side * side; }
};

/// Which of the three shared lattices (and of whatever a benchmark keeps
/// beside each) a side names.
inline int LatticeSlot(int side) { return side == 100 ? 0 : side == 316 ? 1 : 2; }

/// The shared lattice of `side` (100, 316 or 1000), made on first use.
inline OpenGrid& Grid(int side) {
    static std::unique_ptr<OpenGrid> grids[3];
    const int slot = LatticeSlot(side);
    if (!grids[slot]) grids[slot] = std::make_unique<OpenGrid>(side);
    return *grids[slot];
}

/// `count` pairs of node numbers below `nodes`, the same for every
/// benchmark: a shorter list is the start of a longer one.
inline std::vector<std::pair<int, int>> RandomPairs(int count, int nodes) {
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> any(0, nodes - 1);
    std::vector<std::pair<int, int>> pairs(static_cast<std::size_t>(count));
    for (auto& p : pairs) p = {any(random), any(random)};
    return pairs;
}

/// The module's edge cost on bare positions, for the references that do not
/// hold Nodes: differences in single precision, squares summed in double.
inline float PositionDistance(const Vector& a, const Vector& b) {
    const float dy = a.y - b.y, dx = a.x - b.x, dz = a.z - b.z;
    return std::sqrt(static_cast<float>(static_cast<double>(dy) * dy + static_cast<double>(dx) * dx +
                                        static_cast<double>(dz) * dz));
}

/// The module's estimate under `heuristic`, on bare positions.
inline float PositionEstimate(int heuristic, const Vector& a, const Vector& e) {
    if (heuristic == HEURISTIC_MANHATTAN)
        return static_cast<float>(static_cast<double>(std::fabs(e.y - a.y)) + std::fabs(e.x - a.x) +
                                  std::fabs(e.z - a.z));
    return heuristic == HEURISTIC_EUCLIDEAN ? PositionDistance(a, e) : 0.0f;
}

}  // namespace bench
