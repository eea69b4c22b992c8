// Node:AddLink(target [, cost]), Node:RemoveLink(target), Node:GetLinks().
// Each holds the lock of the node's home Nav while it reads or changes the
// list and raises only after releasing it.
#include "binding/node_links_script.h"

#include <cstdio>
#include <vector>

#include "graph/nav.h"
#include "graph/nav_lock.h"
#include "graph/node_links.h"
#include "pathfinding/search.h"
#include "script/bridge.h"

namespace {

// Raises "METHOD: REASON"; call with no lock held.
[[noreturn]] void RaiseLinkError(ScriptHost* host, const char* method, const char* reason) {
    char message[192];
    std::snprintf(message, sizeof message, "%s: %s", method, reason);
    host->RaiseError(message);
    __builtin_unreachable();
}

}  // namespace

int NodeMethod_AddLink(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    RequireArgTypes(host, NODE_TYPE_ID, NODE_TYPE_ID);
    const bool costGiven = host->TypeOf(3) != TYPE_NIL;
    if (costGiven) host->RequireArgType(3, TYPE_NUMBER);
    Node* node = ArgNode(state, 1);
    Node* target = ArgNode(state, 2);
    const double given = costGiven ? host->ArgNumber(3) : 0.0;
    if (!node || !target) RaiseLinkError(host, "AddLink", "no node given");
    const char* error = nullptr;
    {
        NavLock lock(node->home);
        // Both ends in the node's own Nav (checked under its lock); the
        // default cost is the straight-line distance as the link is made.
        error = CheckLinkEnds(node, target, costGiven ? given : 0.0);
        if (!error) AddNodeLink(node, target, costGiven ? static_cast<float>(given) : NodeDistance(node, target));
    }
    if (error) RaiseLinkError(host, "AddLink", error);
    return 0;
}

int NodeMethod_RemoveLink(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    RequireArgTypes(host, NODE_TYPE_ID, NODE_TYPE_ID);
    Node* node = ArgNode(state, 1);
    Node* target = ArgNode(state, 2);
    bool removed = false;
    if (node && target) {
        NavLock lock(node->home);
        removed = RemoveNodeLink(node, target);
    }
    host->PushBool(removed);
    return 1;
}

int NodeMethod_GetLinks(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    host->RequireArgType(1, NODE_TYPE_ID);
    const Node* node = ArgNode(state, 1);
    std::vector<NodeLink> links;
    if (node) {
        NavReadLock lock(node->home);
        if (const NodeLinks* list = LinksOf(node)) links = list->items;
    }
    ScriptObject* table = host->NewTable();
    double key = 1;
    for (const NodeLink& link : links) {
        ScriptObject* entry = host->NewTable();
        PushNode(state, link.target);
        ScriptObject* target = host->ArgObject(-1);
        entry->SetField("node", target);
        host->Pop(1);
        target->Release();
        entry->SetField("cost", static_cast<double>(link.cost));
        table->SetIndexed(key++, entry);
        entry->Release();
    }
    table->Push();
    table->Release();
    return 1;
}
