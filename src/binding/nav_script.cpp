// Script side of the navigation graph: nav.Create and the Nav and Node methods
// of the data model, the nearest-node queries and graph editing.
//
// Every function first requires the type id of each argument it uses, in
// argument order, and only then reads them: a failed check raises before
// anything has been changed or allocated. None of them raises anything else,
// except "Invalid Nav" from ArgNav for a Nav userdata holding no address.
// Numbers reach scripts in single precision (PushNumber takes a float).
//
// Each method holds the lock of the Nav it reads or changes (for a node, its
// home Nav) while it does so, and pushes its results only after releasing it
// (graph/nav_lock.h): a method called while a path search of the same Nav
// runs waits for the search; while a generation run is under way, it waits
// at most for the run's current step and sees the grid as it is so far.
#include "binding/nav_script.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "binding/binding.h"
#include "binding/binding_context.h"
#include "graph/kdtree.h"

namespace {

// A direction argument that can index the eight connection slots.
bool IsDirection(int32_t direction) { return direction >= 0 && direction < NUM_DIRECTIONS_MAX; }

// The nodes of a query result under the keys 1, 2, ..., and the result freed.
void TakeResult(KdResult* result, std::vector<KeyedNode>* entries) {
    if (!result) return;
    double key = 1;
    for (; !KdResultEnd(result); KdResultNext(result)) entries->push_back({key++, static_cast<Node*>(KdResultPayload(result))});
    KdFreeResult(result);
}

// The Node argument 1 of a Node method that takes nothing else.
Node* CheckedNode(ScriptState* state) {
    CheckArgs(state, NODE_TYPE_ID);
    return ArgNode(state, 1);
}

}  // namespace

// ------------------------------------------------------------------ nav library

namespace {

// Every Nav nav.Create made, in creation order; script thread only. Scripts
// hold Navs by address, so they live until the state closes, which frees
// them all (FreeScriptNavs).
std::vector<Nav*> g_scriptNavs;

}  // namespace

int NavLib_Create(ScriptState* state) {
    CheckArgs(state, TYPE_NUMBER);
    // Room first, so that the Nav is in the list once it exists.
    g_scriptNavs.reserve(g_scriptNavs.size() + 1);
    Nav* nav = ConstructNav(ArgTruncated(state, 1), CurrentBindingContext().services);
    g_scriptNavs.push_back(nav);
    PushNav(state, nav);
    return 1;
}

void FreeScriptNavs() {
    for (Nav* nav : g_scriptNavs) FreeNav(nav);
    g_scriptNavs.clear();
    g_scriptNavs.shrink_to_fit();
}

// ------------------------------------------------------------------ Nav: data model

int NavMeta_ToString(ScriptState* state) {
    CheckArgs(state, NAV_TYPE_ID);
    Nav* nav = ArgNav(state);
    struct Shown {
        int32_t gridSize;
        std::size_t count;
        bool generated;
    };
    const Shown shown = ReadNav(nav, [nav] { return Shown{nav->gridSize, nav->nodes.Count(), nav->generated}; });
    char text[128];
    std::snprintf(text, sizeof text, "Nav [grid %d, %zu nodes, %s]", static_cast<int>(shown.gridSize), shown.count,
                  shown.generated ? "generated" : "not generated");
    return ReturnString(state, text);
}

int NavMethod_GetNodeByID(ScriptState* state) {
    CheckArgs(state, NAV_TYPE_ID, TYPE_NUMBER);
    Nav* nav = ArgNav(state);
    // Scripts count ids from 1; int64 so that id INT32_MIN cannot wrap.
    const int64_t index = static_cast<int64_t>(ArgTruncated(state, 2)) - 1;
    return ReturnNode(state, ReadNav(nav, [nav, index]() -> Node* {
        if (index < 0 || static_cast<uint64_t>(index) >= nav->nodes.Count()) return nullptr;
        return nav->nodes[static_cast<std::size_t>(index)];
    }));
}

int NavMethod_GetNodes(ScriptState* state) {
    CheckArgs(state, NAV_TYPE_ID);
    Nav* nav = ArgNav(state);
    std::vector<KeyedNode> entries;
    ReadNav(nav, [nav, &entries] {
        entries.reserve(nav->nodes.Count());
        for (std::size_t i = 0; i < nav->nodes.Count(); ++i) entries.push_back({static_cast<double>(i + 1), nav->nodes[i]});
    });
    return PushNodeTable(state, entries);
}

int NavMethod_GetNodeTotal(ScriptState* state) {
    CheckArgs(state, NAV_TYPE_ID);
    Nav* nav = ArgNav(state);
    return ReturnNumber(state, static_cast<float>(ReadNav(nav, [nav] { return nav->nodes.Count(); })));
}

int NavMethod_GetNode(ScriptState* state) {
    CheckArgs(state, NAV_TYPE_ID, TYPE_VECTOR);
    Nav* nav = ArgNav(state);
    const Vector position = ArgVector(state, 2);
    return ReturnNode(state, ReadNav(nav, [nav, &position] { return GetNode(nav, position); }));
}

int NavMethod_GetDiagonal(ScriptState* state) {
    CheckArgs(state, NAV_TYPE_ID);
    return ReturnBool(state, ArgNav(state)->diagonal);
}

int NavMethod_SetDiagonal(ScriptState* state) {
    ScriptHost* host = CheckArgs(state, NAV_TYPE_ID);  // the flag is taken by truthiness, any type
    Nav* nav = ArgNav(state);
    const bool diagonal = host->ArgBool(2);
    EditNav(nav, [nav, diagonal] {
        nav->diagonal = diagonal;
        nav->numDirections = diagonal ? NUM_DIRECTIONS_DIAGONAL : NUM_DIRECTIONS;
    });
    return ReturnNothing();
}

int NavMethod_GetGridSize(ScriptState* state) {
    CheckArgs(state, NAV_TYPE_ID);
    return ReturnNumber(state, static_cast<float>(ArgNav(state)->gridSize));
}

int NavMethod_SetGridSize(ScriptState* state) {
    ScriptHost* host = CheckArgs(state, NAV_TYPE_ID, TYPE_NUMBER);
    Nav* nav = ArgNav(state);
    const int32_t gridSize = host->ArgInteger(2);
    EditNav(nav, [nav, gridSize] { SetGridSize(nav, gridSize); });
    return ReturnNothing();
}

int NavMethod_GetMask(ScriptState* state) {
    CheckArgs(state, NAV_TYPE_ID);
    return ReturnNumber(state, static_cast<float>(ArgNav(state)->mask));
}

int NavMethod_SetMask(ScriptState* state) {
    ScriptHost* host = CheckArgs(state, NAV_TYPE_ID, TYPE_NUMBER);
    Nav* nav = ArgNav(state);
    const int32_t mask = host->ArgInteger(2);
    EditNav(nav, [nav, mask] { nav->mask = mask; });
    return ReturnNothing();
}

// ------------------------------------------------------------------ Nav: queries

int NavMethod_GetClosestNode(ScriptState* state) {
    CheckArgs(state, NAV_TYPE_ID, TYPE_VECTOR);
    Nav* nav = ArgNav(state);
    const Vector position = ArgVector(state, 2);
    return ReturnNode(state, ReadNav(nav, [nav, &position] { return ClosestNode(nav, position); }));
}

int NavMethod_GetNearestNodes(ScriptState* state) {
    ScriptHost* host = CheckArgs(state, NAV_TYPE_ID, TYPE_VECTOR, TYPE_NUMBER);
    Nav* nav = ArgNav(state);
    const Vector position = ArgVector(state, 2);
    // The radius (not its square), in single precision as scripts hand numbers over.
    const double radius = static_cast<float>(host->ArgNumber(3));
    std::vector<KeyedNode> entries;
    ReadNav(nav, [&] {
        if (!nav->generated) return;
        const double point[3] = {position.x, position.y, position.z};
        TakeResult(KdNearestRange(nav->kdTree, point, radius), &entries);
    });
    return PushNodeTable(state, entries);
}

// ------------------------------------------------------------------ Nav: editing

int NavMethod_CreateNode(ScriptState* state) {
    CheckArgs(state, NAV_TYPE_ID, TYPE_VECTOR, TYPE_VECTOR);
    Nav* nav = ArgNav(state);
    const Vector position = ArgVector(state, 2);
    const Vector normal = ArgVector(state, 3);
    // Without a parent the direction plays no part.
    return ReturnNode(state, EditNav(nav, [&] { return AddNode(nav, position, normal, NORTH, nullptr); }));
}

int NavMethod_RemoveNode(ScriptState* state) {
    CheckArgs(state, NAV_TYPE_ID, NODE_TYPE_ID);
    Nav* nav = ArgNav(state);
    Node* node = ArgNode(state, 2);
    // With the locks of the Navs whose nodes link to it, too.
    RemoveNodeLocked(nav, node);
    return ReturnNothing();
}

// ------------------------------------------------------------------ Node: own fields

int NodeMeta_Eq(ScriptState* state) {
    CheckArgs(state, NODE_TYPE_ID, NODE_TYPE_ID);
    Node* a = ArgNode(state, 1);
    Node* b = ArgNode(state, 2);
    // Identity for scripts is the id, whatever record or Nav the values hold.
    const bool equal = a && b ? EditPair(a, b, [a, b] { return a->id == b->id; }) : a == b;
    return ReturnBool(state, equal);
}

int NodeMeta_ToString(ScriptState* state) {
    CheckArgs(state, NODE_TYPE_ID);
    const Node* node = ArgNode(state, 1);
    char text[128];
    if (!node) {
        std::snprintf(text, sizeof text, "Node [none]");
    } else {
        struct Shown {
            int32_t id;
            Vector pos;
        };
        const Shown shown = ReadNode(node, [](const Node* n) { return Shown{n->id, n->pos}; });
        // %g keeps whole coordinates short ("64", not "64.000000").
        std::snprintf(text, sizeof text, "Node [%lld] (%g, %g, %g)", static_cast<long long>(shown.id) + 1,
                      shown.pos.x, shown.pos.y, shown.pos.z);
    }
    return ReturnString(state, text);
}

int NodeMethod_GetID(ScriptState* state) {
    const Node* node = CheckedNode(state);
    if (!node) return ReturnNothing();
    const int32_t id = ReadNode(node, [](const Node* n) { return n->id; });
    return ReturnNumber(state, static_cast<float>(static_cast<int64_t>(id) + 1));
}

int NodeMethod_GetPos(ScriptState* state) {
    const Node* node = CheckedNode(state);
    if (!node) return ReturnNothing();
    return ReturnVector(state, ReadNode(node, [](const Node* n) { return n->pos; }));
}

int NodeMethod_GetNormal(ScriptState* state) {
    const Node* node = CheckedNode(state);
    if (!node) return ReturnNothing();
    return ReturnVector(state, ReadNode(node, [](const Node* n) { return n->normal; }));
}

int NodeMethod_GetScoreF(ScriptState* state) {
    const Node* node = CheckedNode(state);
    if (!node) return ReturnNothing();
    return ReturnNumber(state, ReadNode(node, VisibleScoreF));
}

int NodeMethod_GetScoreG(ScriptState* state) {
    const Node* node = CheckedNode(state);
    if (!node) return ReturnNothing();
    return ReturnNumber(state, ReadNode(node, VisibleScoreG));
}

int NodeMethod_IsDisabled(ScriptState* state) {
    const Node* node = CheckedNode(state);
    if (!node) return ReturnNothing();
    return ReturnBool(state, ReadNode(node, [](const Node* n) { return n->disabled; }));
}

int NodeMethod_SetDisabled(ScriptState* state) {
    ScriptHost* host = CheckArgs(state, NODE_TYPE_ID, TYPE_BOOL);
    if (Node* node = ArgNode(state, 1)) {
        const bool disabled = host->ArgBool(2);
        EditNode(node, [disabled](Node* n) { n->disabled = disabled; });
    }
    return ReturnNothing();
}

int NodeMethod_SetPos(ScriptState* state) {
    CheckArgs(state, NODE_TYPE_ID, TYPE_VECTOR);
    // The k-d tree keeps the old position until it is rebuilt; GetNode follows at once.
    if (Node* node = ArgNode(state, 1)) {
        const Vector position = ArgVector(state, 2);
        EditNode(node, [&position](Node* n) { SetNodePosition(n, position); });
    }
    return ReturnNothing();
}

int NodeMethod_SetNormal(ScriptState* state) {
    CheckArgs(state, NODE_TYPE_ID, TYPE_VECTOR);
    if (Node* node = ArgNode(state, 1)) {
        const Vector normal = ArgVector(state, 2);
        EditNode(node, [&normal](Node* n) { n->normal = normal; });
    }
    return ReturnNothing();
}

// ------------------------------------------------------------------ Node: connections

int NodeMethod_GetConnections(ScriptState* state) {
    const Node* node = CheckedNode(state);
    std::vector<KeyedNode> entries;
    if (node) {
        ReadNode(node, [&entries](const Node* n) {
            // Keys are direction numbers, from 0; all eight slots whatever the Nav uses.
            for (int d = 0; d < NUM_DIRECTIONS_MAX; ++d)
                if (n->connections[d]) entries.push_back({static_cast<double>(d), n->connections[d]});
        });
    }
    return PushNodeTable(state, entries);
}

int NodeMethod_IsConnected(ScriptState* state) {
    CheckArgs(state, NODE_TYPE_ID, NODE_TYPE_ID);
    const Node* node = ArgNode(state, 1);
    const Node* other = ArgNode(state, 2);
    bool connected = false;
    if (node) {
        connected = ReadNode(node, [other](const Node* n) {
            for (int d = 0; d < NUM_DIRECTIONS_MAX; ++d)
                if (n->connections[d] == other) return true;
            return false;
        });
    }
    return ReturnBool(state, connected);
}

int NodeMethod_ConnectTo(ScriptState* state) {
    ScriptHost* host = CheckArgs(state, NODE_TYPE_ID, NODE_TYPE_ID, TYPE_NUMBER);
    Node* a = ArgNode(state, 1);
    Node* b = ArgNode(state, 2);
    const int32_t d = host->ArgInteger(3);
    // Only the eight slots exist: any other direction is refused, nothing changes.
    if (!a || !b || !IsDirection(d)) return ReturnNothing();
    EditPair(a, b, [a, b, d] {
        const int back = OppositeDirection(d);
        a->connections[d] = b;
        b->connections[back] = a;
        a->scannedDirections = static_cast<uint8_t>(a->scannedDirections | (1u << d) | (1u << back));
        // The same direction number on the other node, not its opposite.
        b->scannedDirections = static_cast<uint8_t>(b->scannedDirections | (1u << d));
    });
    return ReturnNothing();
}

int NodeMethod_RemoveConnection(ScriptState* state) {
    ScriptHost* host = CheckArgs(state, NODE_TYPE_ID, TYPE_NUMBER);
    Node* node = ArgNode(state, 1);
    const int32_t d = host->ArgInteger(2);
    if (!node || !IsDirection(d)) return ReturnNothing();
    // The neighbour may belong to another Nav, whose lock is taken too. Its
    // slot is read under this node's lock, and only the script thread ever
    // holds two locks, so once both are held it is read again.
    for (;;) {
        Nav* other = nullptr;
        const bool linked = ReadNode(node, [d, &other](const Node* n) {
            const Node* neighbour = n->connections[d];
            if (neighbour) other = neighbour->home;
            return neighbour != nullptr;
        });
        if (!linked) return ReturnNothing();
        NavPairLock lock(node->home, other);
        Node* neighbour = node->connections[d];
        if (!neighbour) return ReturnNothing();
        if (neighbour->home != other) continue;
        node->connections[d] = nullptr;
        // Cleared whatever it holds, even a link to a third node.
        neighbour->connections[OppositeDirection(d)] = nullptr;
        return ReturnNothing();
    }
}
