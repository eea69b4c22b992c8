// One-way links that are not grid neighbours: a jump pad's flight, a
// teleporter, a lift, a link a script draws by hand. Each node may keep a
// short list of them beside its eight direction slots, each with a target
// node of the same Nav and a cost. The path search follows them; the slot
// readers (GetConnections, the territory flood and its borders) do not.
//
// The list is a side record allocated for the first link and freed with the
// node (or when its last link goes), so a grid without such links pays one
// null pointer per node. Like every field of a node, it is guarded by the
// lock of the node's home Nav.
#pragma once

#include <cstddef>
#include <vector>

#include "graph/nav.h"

struct NodeLink {
    Node* target;
    float cost;  ///< what the search adds for following it [wu]; finite, >= 0
};

struct NodeLinks {
    std::vector<NodeLink> items;  ///< in the order they were first added
};

/// The links of `node`, or null when it has none.
inline const NodeLinks* LinksOf(const Node* node) { return node->linked ? node->links : nullptr; }
inline std::size_t LinkCount(const Node* node) { return node->links ? node->links->items.size() : 0; }

/// Links `from` to `to` at `cost`. A link to the same target is replaced in
/// place (its cost changes, its place in the list stays). The caller checks
/// the nodes and the cost (see CheckLinkEnds). Throws std::bad_alloc when
/// no memory is left, changing nothing.
void AddNodeLink(Node* from, Node* to, float cost);
/// Removes the link from `from` to `to`; false when there was none.
bool RemoveNodeLink(Node* from, Node* to);
/// Frees the node's list (its links are gone).
void FreeNodeLinks(Node* node);

/// Why a link from `from` to `to` at `cost` cannot be made, or null when it
/// can: both must be current nodes of one Nav, distinct, and the cost a
/// finite number of 0 or more. Call with that Nav locked.
const char* CheckLinkEnds(const Node* from, const Node* to, double cost);

/// The step of RemoveNode for these links: drops the links of `node` and
/// every link of a current node of `nav` to it. Call with the Nav locked,
/// before the node leaves the array.
void DropLinksWith(Nav* nav, Node* node);
