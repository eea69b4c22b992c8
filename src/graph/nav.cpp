// Minimal records and operations; the full graph layer replaces this file.
#include "graph/nav.h"

#include <cmath>
#include <new>

#include "module/methods.h"
#include "script/bridge.h"

Nav* ConstructNav(int32_t gridSize) {
    Nav* nav = new Nav();
    nav->traceContext = g_engine.traceContext;
    nav->threadPool = g_engine.threadPool;
    nav->fileSystem = g_engine.fileSystem;
    SetGridSize(nav, gridSize);
    nav->nodes.EnsureCapacity(10240);
    nav->walkableSeeds.EnsureCapacity(16);
    return nav;
}

Node* ConstructNode(const Vector& position, const Vector& normal, Node* parent) {
    Node* node = new Node();
    node->pos = position;
    node->normal = normal;
    node->parent = parent;
    return node;
}

Node* GetNode(Nav* nav, const Vector& position) {
    const float tolerance = static_cast<float>(nav->gridSize) * 0.45f;
    for (Node* node : nav->nodes) {
        if (std::fabs(node->pos.x - position.x) < tolerance && std::fabs(node->pos.y - position.y) < tolerance &&
            std::fabs(node->pos.z - position.z) < tolerance)
            return node;
    }
    return nullptr;
}

void AppendNode(Nav* nav, Node* node) {
    node->id = static_cast<int32_t>(nav->nodes.AddToTail(node));
    node->owner = nav;
}

void SetGridSize(Nav* nav, int32_t gridSize) {
    nav->gridSize = gridSize;
    nav->connectOffset = Vector(0, 0, static_cast<float>(gridSize / 2));
}

Node* AddNode(Nav* nav, const Vector& position, const Vector& normal, int, Node* parent) {
    Node* node = GetNode(nav, position);
    if (!node) {
        node = ConstructNode(position, normal, parent);
        AppendNode(nav, node);
    }
    return node;
}

int NavLib_Create(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    host->RequireArgType(1, TYPE_NUMBER);
    const double size = host->ArgNumber(1);
    PushNav(state, ConstructNav(std::isnan(size) ? 0 : static_cast<int32_t>(size)));
    return 1;
}

int NavMethod_CreateNode(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    host->RequireArgType(1, NAV_TYPE_ID);
    host->RequireArgType(2, TYPE_VECTOR);
    host->RequireArgType(3, TYPE_VECTOR);
    Nav* nav = ArgNav(state);
    PushNode(state, AddNode(nav, ArgVector(state, 2), ArgVector(state, 3), 0, nullptr));
    return 1;
}

int NodeMethod_GetPos(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    host->RequireArgType(1, NODE_TYPE_ID);
    PushVector(state, ArgNode(state, 1)->pos);
    return 1;
}

int NodeMethod_GetID(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    host->RequireArgType(1, NODE_TYPE_ID);
    host->PushNumber(static_cast<float>(ArgNode(state, 1)->id + 1));
    return 1;
}

int NodeMeta_Eq(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    host->RequireArgType(1, NODE_TYPE_ID);
    host->RequireArgType(2, NODE_TYPE_ID);
    host->PushBool(ArgNode(state, 1)->id == ArgNode(state, 2)->id);
    return 1;
}
