// Node:AddLink(target [, cost]), Node:RemoveLink(target), Node:GetLinks().
// Each holds the lock of the node's home Nav while it reads or changes the
// list and raises only after releasing it.
#include "binding/node_links_script.h"

#include <vector>

#include "binding/binding.h"
#include "graph/node_links.h"
#include "pathfinding/search.h"

int NodeMethod_AddLink(ScriptState* state) {
    ScriptHost* host = CheckArgs(state, NODE_TYPE_ID, NODE_TYPE_ID);
    double given = 0.0;
    const bool costGiven = ArgOptionalNumber(state, 3, &given);
    Node* node = ArgNode(state, 1);
    Node* target = ArgNode(state, 2);
    if (!node || !target) RaiseMethodError(host, "AddLink", "no node given");
    // Both ends in the node's own Nav (checked under its lock); the default
    // cost is the straight-line distance as the link is made.
    const char* error = EditNode(node, [&](Node* n) {
        const char* refused = CheckLinkEnds(n, target, given);
        if (!refused) AddNodeLink(n, target, costGiven ? static_cast<float>(given) : NodeDistance(n, target));
        return refused;
    });
    if (error) RaiseMethodError(host, "AddLink", error);
    return ReturnNothing();
}

int NodeMethod_RemoveLink(ScriptState* state) {
    CheckArgs(state, NODE_TYPE_ID, NODE_TYPE_ID);
    Node* node = ArgNode(state, 1);
    Node* target = ArgNode(state, 2);
    const bool removed = node && target && EditNode(node, [target](Node* n) { return RemoveNodeLink(n, target); });
    return ReturnBool(state, removed);
}

int NodeMethod_GetLinks(ScriptState* state) {
    ScriptHost* host = CheckArgs(state, NODE_TYPE_ID);
    const Node* node = ArgNode(state, 1);
    std::vector<NodeLink> links;
    if (node) {
        ReadNode(node, [&links](const Node* n) {
            if (const NodeLinks* list = LinksOf(n)) links = list->items;
        });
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
