// A side x side lattice of nodes of grid size 32 at z = 0, linked in eight
// directions, with walls of disabled nodes (every `wallEvery`-th column,
// open on the rows whose number is `doorRow` modulo `doorEvery`) so that
// paths bend round them.
#pragma once

#include "test_services.h"
#include "graph/nav.h"

struct Lattice {
    Nav* nav = ConstructNav(32, TestServices());
    int side;
    explicit Lattice(int n, int wallEvery = 7, int doorEvery = 5, int doorRow = 0) : side(n) {
        nav->numDirections = 8;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                AppendNode(nav, ConstructNode(Vector(x * 32.0f, y * 32.0f, 0), Vector(0, 0, 1), nullptr));
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                Node* node = At(x, y);
                for (int d = 0; d < 8; ++d) {
                    const int nx = x + kDirectionStepX[d];
                    const int ny = y + kDirectionStepY[d];
                    if (nx >= 0 && ny >= 0 && nx < side && ny < side) node->connections[d] = At(nx, ny);
                }
                if (x % wallEvery == wallEvery / 2 && y % doorEvery != doorRow) node->disabled = true;
            }
        }
    }
    ~Lattice() { FreeNav(nav); }
    Lattice(const Lattice&) = delete;
    Lattice& operator=(const Lattice&) = delete;
    Node* At(int x, int y) const { return nav->nodes[static_cast<std::size_t>(y * side + x)]; }
    Node* operator[](std::size_t i) const { return nav->nodes[i]; }
    std::size_t Count() const { return nav->nodes.Count(); }
};
