// Script side of the navigation graph: nav.Create and the Nav and Node methods
// of the data model, the nearest-node queries and graph editing.
//
// Every function first requires the type id of each argument it uses, in
// argument order, and only then reads them: a failed check raises before
// anything has been changed or allocated. None of them raises anything else,
// except "Invalid Nav" from ArgNav for a Nav userdata holding no address.
// Numbers reach scripts in single precision (PushNumber takes a float).
#include <cmath>
#include <cstdint>

#include "graph/kdtree.h"
#include "graph/nav.h"
#include "module/methods.h"
#include "script/bridge.h"

namespace {

// A direction argument that can index the eight connection slots.
bool IsDirection(int32_t direction) { return direction >= 0 && direction < NUM_DIRECTIONS_MAX; }

// Pushes a new table holding `node` values under the keys the callback gives,
// and leaves it on the stack as the one result.
template <typename Fill>
int PushNodeTable(ScriptState* state, Fill fill) {
    ScriptHost* host = HostOf(state);
    ScriptObject* table = host->NewTable();
    table->Push();
    fill([&](double key, Node* node) {
        PushNode(state, node);
        ScriptObject* value = host->ArgObject(-1);
        table->SetIndexed(key, value);
        host->Pop(1);
        value->Release();
    });
    table->Release();
    return 1;
}

Node* CheckedNode(ScriptState* state) {
    HostOf(state)->RequireArgType(1, NODE_TYPE_ID);
    return ArgNode(state, 1);
}

}  // namespace

// ------------------------------------------------------------------ nav library

int NavLib_Create(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    host->RequireArgType(1, TYPE_NUMBER);
    PushNav(state, ConstructNav(TruncateToInt32(host->ArgNumber(1))));
    return 1;
}

// ------------------------------------------------------------------ Nav: data model

int NavMethod_GetNodeByID(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    host->RequireArgType(1, NAV_TYPE_ID);
    host->RequireArgType(2, TYPE_NUMBER);
    Nav* nav = ArgNav(state);
    // Scripts count ids from 1; int64 so that id INT32_MIN cannot wrap.
    const int64_t index = static_cast<int64_t>(TruncateToInt32(host->ArgNumber(2))) - 1;
    Node* node = nullptr;
    if (index >= 0 && static_cast<uint64_t>(index) < nav->nodes.Count()) node = nav->nodes[static_cast<std::size_t>(index)];
    PushNode(state, node);
    return 1;
}

int NavMethod_GetNodes(ScriptState* state) {
    HostOf(state)->RequireArgType(1, NAV_TYPE_ID);
    Nav* nav = ArgNav(state);
    return PushNodeTable(state, [&](auto store) {
        for (std::size_t i = 0; i < nav->nodes.Count(); ++i) store(static_cast<double>(i + 1), nav->nodes[i]);
    });
}

int NavMethod_GetNodeTotal(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    host->RequireArgType(1, NAV_TYPE_ID);
    host->PushNumber(static_cast<float>(ArgNav(state)->nodes.Count()));
    return 1;
}

int NavMethod_GetNode(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    host->RequireArgType(1, NAV_TYPE_ID);
    host->RequireArgType(2, TYPE_VECTOR);
    Nav* nav = ArgNav(state);
    PushNode(state, GetNode(nav, ArgVector(state, 2)));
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
    nav->diagonal = host->ArgBool(2);
    nav->numDirections = nav->diagonal ? NUM_DIRECTIONS_DIAGONAL : NUM_DIRECTIONS;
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
    host->RequireArgType(1, NAV_TYPE_ID);
    host->RequireArgType(2, TYPE_NUMBER);
    Nav* nav = ArgNav(state);
    SetGridSize(nav, host->ArgInteger(2));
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
    host->RequireArgType(1, NAV_TYPE_ID);
    host->RequireArgType(2, TYPE_NUMBER);
    Nav* nav = ArgNav(state);
    nav->mask = host->ArgInteger(2);
    return 0;
}

// ------------------------------------------------------------------ Nav: queries

int NavMethod_GetClosestNode(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    host->RequireArgType(1, NAV_TYPE_ID);
    host->RequireArgType(2, TYPE_VECTOR);
    Nav* nav = ArgNav(state);
    const Vector position = ArgVector(state, 2);
    Node* closest = nullptr;
    // The tree is changed by a generation run; it is read only once the grid is complete.
    if (nav->generated) {
        const double point[3] = {position.x, position.y, position.z};
        if (KdResult* result = KdNearest(nav->kdTree, point)) {
            closest = static_cast<Node*>(KdResultPayload(result));
            KdFreeResult(result);
        }
    }
    PushNode(state, closest);
    return 1;
}

int NavMethod_GetNearestNodes(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    host->RequireArgType(1, NAV_TYPE_ID);
    host->RequireArgType(2, TYPE_VECTOR);
    host->RequireArgType(3, TYPE_NUMBER);
    Nav* nav = ArgNav(state);
    const Vector position = ArgVector(state, 2);
    // The radius (not its square), in single precision as scripts hand numbers over.
    const double radius = static_cast<float>(host->ArgNumber(3));
    return PushNodeTable(state, [&](auto store) {
        if (!nav->generated) return;
        const double point[3] = {position.x, position.y, position.z};
        KdResult* result = KdNearestRange(nav->kdTree, point, radius);
        if (!result) return;
        double key = 1;
        for (; !KdResultEnd(result); KdResultNext(result)) store(key++, static_cast<Node*>(KdResultPayload(result)));
        KdFreeResult(result);
    });
}

// ------------------------------------------------------------------ Nav: editing

int NavMethod_CreateNode(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    host->RequireArgType(1, NAV_TYPE_ID);
    host->RequireArgType(2, TYPE_VECTOR);
    host->RequireArgType(3, TYPE_VECTOR);
    Nav* nav = ArgNav(state);
    // Without a parent the direction plays no part.
    PushNode(state, AddNode(nav, ArgVector(state, 2), ArgVector(state, 3), NORTH, nullptr));
    return 1;
}

int NavMethod_RemoveNode(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    host->RequireArgType(1, NAV_TYPE_ID);
    host->RequireArgType(2, NODE_TYPE_ID);
    Nav* nav = ArgNav(state);
    RemoveNode(nav, ArgNode(state, 2));
    return 0;
}

// ------------------------------------------------------------------ Node: own fields

int NodeMeta_Eq(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    host->RequireArgType(1, NODE_TYPE_ID);
    host->RequireArgType(2, NODE_TYPE_ID);
    const Node* a = ArgNode(state, 1);
    const Node* b = ArgNode(state, 2);
    // Identity for scripts is the id, whatever record or Nav the values hold.
    host->PushBool(a && b ? a->id == b->id : a == b);
    return 1;
}

int NodeMethod_GetID(ScriptState* state) {
    const Node* node = CheckedNode(state);
    if (!node) return 0;
    HostOf(state)->PushNumber(static_cast<float>(static_cast<int64_t>(node->id) + 1));
    return 1;
}

int NodeMethod_GetPos(ScriptState* state) {
    const Node* node = CheckedNode(state);
    if (!node) return 0;
    PushVector(state, node->pos);
    return 1;
}

int NodeMethod_GetNormal(ScriptState* state) {
    const Node* node = CheckedNode(state);
    if (!node) return 0;
    PushVector(state, node->normal);
    return 1;
}

int NodeMethod_GetScoreF(ScriptState* state) {
    const Node* node = CheckedNode(state);
    if (!node) return 0;
    HostOf(state)->PushNumber(node->scoreF);
    return 1;
}

int NodeMethod_GetScoreG(ScriptState* state) {
    const Node* node = CheckedNode(state);
    if (!node) return 0;
    HostOf(state)->PushNumber(node->scoreG);
    return 1;
}

int NodeMethod_IsDisabled(ScriptState* state) {
    const Node* node = CheckedNode(state);
    if (!node) return 0;
    HostOf(state)->PushBool(node->disabled);
    return 1;
}

int NodeMethod_SetDisabled(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    host->RequireArgType(1, NODE_TYPE_ID);
    host->RequireArgType(2, TYPE_BOOL);
    if (Node* node = ArgNode(state, 1)) node->disabled = host->ArgBool(2);
    return 0;
}

int NodeMethod_SetPos(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    host->RequireArgType(1, NODE_TYPE_ID);
    host->RequireArgType(2, TYPE_VECTOR);
    // The k-d tree keeps the old position until it is rebuilt; GetNode follows at once.
    if (Node* node = ArgNode(state, 1)) SetNodePosition(node, ArgVector(state, 2));
    return 0;
}

int NodeMethod_SetNormal(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    host->RequireArgType(1, NODE_TYPE_ID);
    host->RequireArgType(2, TYPE_VECTOR);
    if (Node* node = ArgNode(state, 1)) node->normal = ArgVector(state, 2);
    return 0;
}

// ------------------------------------------------------------------ Node: connections

int NodeMethod_GetConnections(ScriptState* state) {
    const Node* node = CheckedNode(state);
    return PushNodeTable(state, [&](auto store) {
        if (!node) return;
        // Keys are direction numbers, from 0; all eight slots whatever the Nav uses.
        for (int d = 0; d < NUM_DIRECTIONS_MAX; ++d)
            if (node->connections[d]) store(static_cast<double>(d), node->connections[d]);
    });
}

int NodeMethod_IsConnected(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    host->RequireArgType(1, NODE_TYPE_ID);
    host->RequireArgType(2, NODE_TYPE_ID);
    const Node* node = ArgNode(state, 1);
    const Node* other = ArgNode(state, 2);
    bool connected = false;
    for (int d = 0; node && !connected && d < NUM_DIRECTIONS_MAX; ++d) connected = node->connections[d] == other;
    host->PushBool(connected);
    return 1;
}

int NodeMethod_ConnectTo(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    host->RequireArgType(1, NODE_TYPE_ID);
    host->RequireArgType(2, NODE_TYPE_ID);
    host->RequireArgType(3, TYPE_NUMBER);
    Node* a = ArgNode(state, 1);
    Node* b = ArgNode(state, 2);
    const int32_t d = host->ArgInteger(3);
    // Only the eight slots exist: any other direction is refused, nothing changes.
    if (!a || !b || !IsDirection(d)) return 0;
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
    host->RequireArgType(1, NODE_TYPE_ID);
    host->RequireArgType(2, TYPE_NUMBER);
    Node* node = ArgNode(state, 1);
    const int32_t d = host->ArgInteger(2);
    if (!node || !IsDirection(d)) return 0;
    if (Node* neighbour = node->connections[d]) {
        node->connections[d] = nullptr;
        // Cleared whatever it holds, even a link to a third node.
        neighbour->connections[OppositeDirection(d)] = nullptr;
    }
    return 0;
}
