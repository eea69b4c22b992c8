#include "graph/node_links.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "graph/nav.h"

namespace {

std::vector<NodeLink>::iterator FindLink(NodeLinks* links, const Node* to) {
    return std::find_if(links->items.begin(), links->items.end(),
                        [to](const NodeLink& link) { return link.target == to; });
}

// A node a link may start or end at: a current node of the Nav it calls home.
bool InItsNav(const Node* node) { return node && node->home && node->Owner() == node->home && IsCurrentNode(node->home, node); }

}  // namespace

void AddNodeLink(Node* from, Node* to, float cost) {
    if (!from->links) {
        auto made = std::make_unique<NodeLinks>();
        made->items.push_back({to, cost});
        from->links = made.release();
        from->linked = true;
        return;
    }
    auto found = FindLink(from->links, to);
    if (found != from->links->items.end()) {
        found->cost = cost;
        return;
    }
    from->links->items.push_back({to, cost});
}

bool RemoveNodeLink(Node* from, Node* to) {
    if (!from->links) return false;
    auto found = FindLink(from->links, to);
    if (found == from->links->items.end()) return false;
    from->links->items.erase(found);
    if (from->links->items.empty()) FreeNodeLinks(from);
    return true;
}

void FreeNodeLinks(Node* node) {
    delete node->links;
    node->links = nullptr;
    node->linked = false;
}

const char* CheckLinkEnds(const Node* from, const Node* to, double cost) {
    if (!InItsNav(from)) return "the node is not in a Nav (removed, or replaced by a generation or a load)";
    // The home first: it never changes, while the rest of another Nav's node
    // is guarded by that Nav's lock, which the caller does not hold.
    if (to->home != from->home) return "the target belongs to another Nav";
    if (!InItsNav(to)) return "the target is not in a Nav (removed, or replaced by a generation or a load)";
    if (to == from) return "a node cannot link to itself";
    if (!(cost >= 0.0) || !std::isfinite(cost) || !std::isfinite(static_cast<float>(cost)))
        return "the cost must be a finite number, 0 or more";
    return nullptr;
}

void DropLinksWith(Nav* nav, Node* node) {
    FreeNodeLinks(node);
    for (Node* other : nav->nodes)
        if (other->links) RemoveNodeLink(other, node);
}
