// AddNode checks the distance limit before it looks for a node to reuse: a
// point beyond the limit yields no node even when an existing node lies within
// the reuse tolerance of it, and nothing changes (count, links, cursor, tree).
#include <gtest/gtest.h>

#include <memory>

#include "../support/test_services.h"
#include "graph/kdtree.h"
#include "graph/nav.h"

namespace {

const Vector kUp(0, 0, 1);

struct NavDeleter {
    void operator()(Nav* nav) const { FreeNav(nav); }
};

}  // namespace

TEST(AddNodeLimit, ALimitedPointYieldsNoNodeEvenBesideAnExistingOne) {
    // The node at (100, 0, 0) stands exactly at the limit of 100 from the
    // origin; every point here lies within 0.45 x 64 = 28.8 of it on each axis.
    struct Case {
        Vector at;
        bool withParent;
        bool reused;  // else no node
    };
    const Case cases[] = {
        {{110, 0, 0}, false, false},   {{110, 0, 0}, true, false},         {{100, 0, 20}, false, false},
        {{100.5f, 0, 0}, true, false}, {{128.7f, 28.7f, 0}, false, false}, {{90, 0, 0}, false, true},
        {{90, 0, 0}, true, true},      {{100, 0, 0}, false, true},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Nav, NavDeleter> nav(ConstructNav(64, TestServices()));
        Node* parent = AddNode(nav.get(), Vector(0, 0, 0), kUp, NORTH, nullptr);
        Node* atLimit = AddNode(nav.get(), Vector(100, 0, 0), kUp, NORTH, nullptr);
        nav->maxDistanceOrigin = Vector(0, 0, 0);
        nav->maxDistance = 100;
        nav->currentNode = parent;
        Node* node = AddNode(nav.get(), c.at, Vector(1, 0, 0), EAST, c.withParent ? parent : nullptr);
        const char* what = c.withParent ? "with a parent" : "without a parent";
        EXPECT_EQ(node, c.reused ? atLimit : nullptr) << c.at.x << "," << c.at.y << "," << c.at.z << " " << what;
        EXPECT_EQ(nav->nodes.Count(), 2u);
        EXPECT_EQ(KdSize(nav->kdTree), 2u);
        EXPECT_EQ(nav->currentNode, parent);
        EXPECT_EQ(atLimit->normal.x, 0.0f);  // a reused node keeps its normal
        // Linking happens only for a node that is handed back.
        EXPECT_EQ(parent->connections[EAST], c.reused && c.withParent ? atLimit : nullptr) << what;
    }
}
