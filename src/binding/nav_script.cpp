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

#include "binding/binding_context.h"
#include "graph/kdtree.h"
#include "graph/nav.h"
#include "graph/nav_lock.h"
#include "script/bridge.h"

namespace {

// A direction argument that can index the eight connection slots.
bool IsDirection(int32_t direction) { return direction >= 0 && direction < NUM_DIRECTIONS_MAX; }

struct KeyedNode {
    double key;
    Node* node;
};

// Pushes a new table holding the nodes under their keys, as the one result.
int PushNodeTable(ScriptState* state, const std::vector<KeyedNode>& entries) {
    ScriptHost* host = HostOf(state);
    ScriptObject* table = host->NewTable();
    table->Push();
    for (const KeyedNode& entry : entries) {
        PushNode(state, entry.node);
        ScriptObject* value = host->ArgObject(-1);
        table->SetIndexed(entry.key, value);
        host->Pop(1);
        value->Release();
    }
    table->Release();
    return 1;
}

// The nodes of a query result under the keys 1, 2, ..., and the result freed.
void TakeResult(KdResult* result, std::vector<KeyedNode>* entries) {
    if (!result) return;
    double key = 1;
    for (; !KdResultEnd(result); KdResultNext(result)) entries->push_back({key++, static_cast<Node*>(KdResultPayload(result))});
    KdFreeResult(result);
}

Node* CheckedNode(ScriptState* state) {
    HostOf(state)->RequireArgType(1, NODE_TYPE_ID);
    return ArgNode(state, 1);
}

// A copy of one node's fields, taken under its home's lock.
template <typename T, typename Read>
T ReadNode(const Node* node, Read read) {
    NavReadLock lock(node->home);
    return read(node);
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
    ScriptHost* host = HostOf(state);
    host->RequireArgType(1, TYPE_NUMBER);
    // Room first, so that the Nav is in the list once it exists.
    g_scriptNavs.reserve(g_scriptNavs.size() + 1);
    Nav* nav = ConstructNav(TruncateToInt32(host->ArgNumber(1)), CurrentBindingContext().services);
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
    ScriptHost* host = HostOf(state);
    host->RequireArgType(1, NAV_TYPE_ID);
    Nav* nav = ArgNav(state);
    int32_t gridSize;
    std::size_t count;
    bool generated;
    {
        NavReadLock lock(nav);
        gridSize = nav->gridSize;
        count = nav->nodes.Count();
        generated = nav->generated;
    }
    char text[128];
    std::snprintf(text, sizeof text, "Nav [grid %d, %zu nodes, %s]", static_cast<int>(gridSize), count,
                  generated ? "generated" : "not generated");
    host->PushString(text);
    return 1;
}

int NavMethod_GetNodeByID(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    RequireArgTypes(host, NAV_TYPE_ID, TYPE_NUMBER);
    Nav* nav = ArgNav(state);
    // Scripts count ids from 1; int64 so that id INT32_MIN cannot wrap.
    const int64_t index = static_cast<int64_t>(TruncateToInt32(host->ArgNumber(2))) - 1;
    Node* node = nullptr;
    {
        NavReadLock lock(nav);
        if (index >= 0 && static_cast<uint64_t>(index) < nav->nodes.Count())
            node = nav->nodes[static_cast<std::size_t>(index)];
    }
    PushNode(state, node);
    return 1;
}

int NavMethod_GetNodes(ScriptState* state) {
    HostOf(state)->RequireArgType(1, NAV_TYPE_ID);
    Nav* nav = ArgNav(state);
    std::vector<KeyedNode> entries;
    {
        NavReadLock lock(nav);
        entries.reserve(nav->nodes.Count());
        for (std::size_t i = 0; i < nav->nodes.Count(); ++i) entries.push_back({static_cast<double>(i + 1), nav->nodes[i]});
    }
    return PushNodeTable(state, entries);
}

int NavMethod_GetNodeTotal(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    host->RequireArgType(1, NAV_TYPE_ID);
    Nav* nav = ArgNav(state);
    std::size_t count;
    {
        NavReadLock lock(nav);
        count = nav->nodes.Count();
    }
    host->PushNumber(static_cast<float>(count));
    return 1;
}

int NavMethod_GetNode(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    RequireArgTypes(host, NAV_TYPE_ID, TYPE_VECTOR);
    Nav* nav = ArgNav(state);
    const Vector position = ArgVector(state, 2);
    Node* node;
    {
        NavReadLock lock(nav);
        node = GetNode(nav, position);
    }
    PushNode(state, node);
    return 1;
}

int NavMethod_GetDiagonal(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    host->RequireArgType(1, NAV_TYPE_ID);
    host->PushBool(ArgNav(state)->diagonal);
    return 1;
}

int NavMethod_SetDiagonal(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    host->RequireArgType(1, NAV_TYPE_ID);  // the flag is taken by truthiness, any type
    Nav* nav = ArgNav(state);
    const bool diagonal = host->ArgBool(2);
    NavLock lock(nav);
    nav->diagonal = diagonal;
    nav->numDirections = diagonal ? NUM_DIRECTIONS_DIAGONAL : NUM_DIRECTIONS;
    return 0;
}

int NavMethod_GetGridSize(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    host->RequireArgType(1, NAV_TYPE_ID);
    host->PushNumber(static_cast<float>(ArgNav(state)->gridSize));
    return 1;
}

int NavMethod_SetGridSize(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    RequireArgTypes(host, NAV_TYPE_ID, TYPE_NUMBER);
    Nav* nav = ArgNav(state);
    const int32_t gridSize = host->ArgInteger(2);
    NavLock lock(nav);
    SetGridSize(nav, gridSize);
    return 0;
}

int NavMethod_GetMask(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    host->RequireArgType(1, NAV_TYPE_ID);
    host->PushNumber(static_cast<float>(ArgNav(state)->mask));
    return 1;
}

int NavMethod_SetMask(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    RequireArgTypes(host, NAV_TYPE_ID, TYPE_NUMBER);
    Nav* nav = ArgNav(state);
    const int32_t mask = host->ArgInteger(2);
    NavLock lock(nav);
    nav->mask = mask;
    return 0;
}

// ------------------------------------------------------------------ Nav: queries

int NavMethod_GetClosestNode(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    RequireArgTypes(host, NAV_TYPE_ID, TYPE_VECTOR);
    Nav* nav = ArgNav(state);
    const Vector position = ArgVector(state, 2);
    Node* closest;
    {
        NavReadLock lock(nav);
        closest = ClosestNode(nav, position);
    }
    PushNode(state, closest);
    return 1;
}

int NavMethod_GetNearestNodes(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    RequireArgTypes(host, NAV_TYPE_ID, TYPE_VECTOR, TYPE_NUMBER);
    Nav* nav = ArgNav(state);
    const Vector position = ArgVector(state, 2);
    // The radius (not its square), in single precision as scripts hand numbers over.
    const double radius = static_cast<float>(host->ArgNumber(3));
    std::vector<KeyedNode> entries;
    {
        NavReadLock lock(nav);
        if (nav->generated) {
            const double point[3] = {position.x, position.y, position.z};
            TakeResult(KdNearestRange(nav->kdTree, point, radius), &entries);
        }
    }
    return PushNodeTable(state, entries);
}

// ------------------------------------------------------------------ Nav: editing

int NavMethod_CreateNode(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    RequireArgTypes(host, NAV_TYPE_ID, TYPE_VECTOR, TYPE_VECTOR);
    Nav* nav = ArgNav(state);
    const Vector position = ArgVector(state, 2);
    const Vector normal = ArgVector(state, 3);
    Node* node;
    {
        NavLock lock(nav);
        // Without a parent the direction plays no part.
        node = AddNode(nav, position, normal, NORTH, nullptr);
    }
    PushNode(state, node);
    return 1;
}

int NavMethod_RemoveNode(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    RequireArgTypes(host, NAV_TYPE_ID, NODE_TYPE_ID);
    Nav* nav = ArgNav(state);
    Node* node = ArgNode(state, 2);
    // With the locks of the Navs whose nodes link to it, too.
    RemoveNodeLocked(nav, node);
    return 0;
}

// ------------------------------------------------------------------ Node: own fields

int NodeMeta_Eq(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    RequireArgTypes(host, NODE_TYPE_ID, NODE_TYPE_ID);
    Node* a = ArgNode(state, 1);
    Node* b = ArgNode(state, 2);
    bool equal = a == b;
    if (a && b) {
        NavPairLock lock(a->home, b->home);
        // Identity for scripts is the id, whatever record or Nav the values hold.
        equal = a->id == b->id;
    }
    host->PushBool(equal);
    return 1;
}

int NodeMeta_ToString(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    host->RequireArgType(1, NODE_TYPE_ID);
    const Node* node = ArgNode(state, 1);
    char text[128];
    if (!node) {
        std::snprintf(text, sizeof text, "Node [none]");
    } else {
        int32_t id;
        Vector pos;
        {
            NavReadLock lock(node->home);
            id = node->id;
            pos = node->pos;
        }
        // %g keeps whole coordinates short ("64", not "64.000000").
        std::snprintf(text, sizeof text, "Node [%lld] (%g, %g, %g)", static_cast<long long>(id) + 1, pos.x, pos.y,
                      pos.z);
    }
    host->PushString(text);
    return 1;
}

int NodeMethod_GetID(ScriptState* state) {
    const Node* node = CheckedNode(state);
    if (!node) return 0;
    const int32_t id = ReadNode<int32_t>(node, [](const Node* n) { return n->id; });
    HostOf(state)->PushNumber(static_cast<float>(static_cast<int64_t>(id) + 1));
    return 1;
}

int NodeMethod_GetPos(ScriptState* state) {
    const Node* node = CheckedNode(state);
    if (!node) return 0;
    PushVector(state, ReadNode<Vector>(node, [](const Node* n) { return n->pos; }));
    return 1;
}

int NodeMethod_GetNormal(ScriptState* state) {
    const Node* node = CheckedNode(state);
    if (!node) return 0;
    PushVector(state, ReadNode<Vector>(node, [](const Node* n) { return n->normal; }));
    return 1;
}

int NodeMethod_GetScoreF(ScriptState* state) {
    const Node* node = CheckedNode(state);
    if (!node) return 0;
    HostOf(state)->PushNumber(ReadNode<float>(node, VisibleScoreF));
    return 1;
}

int NodeMethod_GetScoreG(ScriptState* state) {
    const Node* node = CheckedNode(state);
    if (!node) return 0;
    HostOf(state)->PushNumber(ReadNode<float>(node, VisibleScoreG));
    return 1;
}

int NodeMethod_IsDisabled(ScriptState* state) {
    const Node* node = CheckedNode(state);
    if (!node) return 0;
    HostOf(state)->PushBool(ReadNode<bool>(node, [](const Node* n) { return n->disabled; }));
    return 1;
}

int NodeMethod_SetDisabled(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    RequireArgTypes(host, NODE_TYPE_ID, TYPE_BOOL);
    if (Node* node = ArgNode(state, 1)) {
        const bool disabled = host->ArgBool(2);
        NavLock lock(node->home);
        node->disabled = disabled;
    }
    return 0;
}

int NodeMethod_SetPos(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    RequireArgTypes(host, NODE_TYPE_ID, TYPE_VECTOR);
    // The k-d tree keeps the old position until it is rebuilt; GetNode follows at once.
    if (Node* node = ArgNode(state, 1)) {
        const Vector position = ArgVector(state, 2);
        NavLock lock(node->home);
        SetNodePosition(node, position);
    }
    return 0;
}

int NodeMethod_SetNormal(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    RequireArgTypes(host, NODE_TYPE_ID, TYPE_VECTOR);
    if (Node* node = ArgNode(state, 1)) {
        const Vector normal = ArgVector(state, 2);
        NavLock lock(node->home);
        node->normal = normal;
    }
    return 0;
}

// ------------------------------------------------------------------ Node: connections

int NodeMethod_GetConnections(ScriptState* state) {
    const Node* node = CheckedNode(state);
    std::vector<KeyedNode> entries;
    if (node) {
        NavReadLock lock(node->home);
        // Keys are direction numbers, from 0; all eight slots whatever the Nav uses.
        for (int d = 0; d < NUM_DIRECTIONS_MAX; ++d)
            if (node->connections[d]) entries.push_back({static_cast<double>(d), node->connections[d]});
    }
    return PushNodeTable(state, entries);
}

int NodeMethod_IsConnected(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    RequireArgTypes(host, NODE_TYPE_ID, NODE_TYPE_ID);
    const Node* node = ArgNode(state, 1);
    const Node* other = ArgNode(state, 2);
    bool connected = false;
    if (node) {
        NavReadLock lock(node->home);
        for (int d = 0; !connected && d < NUM_DIRECTIONS_MAX; ++d) connected = node->connections[d] == other;
    }
    host->PushBool(connected);
    return 1;
}

int NodeMethod_ConnectTo(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    RequireArgTypes(host, NODE_TYPE_ID, NODE_TYPE_ID, TYPE_NUMBER);
    Node* a = ArgNode(state, 1);
    Node* b = ArgNode(state, 2);
    const int32_t d = host->ArgInteger(3);
    // Only the eight slots exist: any other direction is refused, nothing changes.
    if (!a || !b || !IsDirection(d)) return 0;
    NavPairLock lock(a->home, b->home);
    const int back = OppositeDirection(d);
    a->connections[d] = b;
    b->connections[back] = a;
    a->scannedDirections = static_cast<uint8_t>(a->scannedDirections | (1u << d) | (1u << back));
    // The same direction number on the other node, not its opposite.
    b->scannedDirections = static_cast<uint8_t>(b->scannedDirections | (1u << d));
    return 0;
}

int NodeMethod_RemoveConnection(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    RequireArgTypes(host, NODE_TYPE_ID, TYPE_NUMBER);
    Node* node = ArgNode(state, 1);
    const int32_t d = host->ArgInteger(2);
    if (!node || !IsDirection(d)) return 0;
    // The neighbour may belong to another Nav, whose lock is taken too. Its
    // slot is read under this node's lock, and only the script thread ever
    // holds two locks, so once both are held it is read again.
    for (;;) {
        Nav* other;
        {
            NavLock lock(node->home);
            Node* neighbour = node->connections[d];
            if (!neighbour) return 0;
            other = neighbour->home;
        }
        NavPairLock lock(node->home, other);
        Node* neighbour = node->connections[d];
        if (!neighbour) return 0;
        if (neighbour->home != other) continue;
        node->connections[d] = nullptr;
        // Cleared whatever it holds, even a link to a third node.
        neighbour->connections[OppositeDirection(d)] = nullptr;
        return 0;
    }
}
