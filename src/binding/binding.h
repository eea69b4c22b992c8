// The small helper set every script function is written with. A method has
// one shape: check the type of every argument it uses, in argument order
// (CheckArgs, which raises on the first mismatch before anything is read,
// changed or allocated); read them (the Arg* readers of script/bridge.h and
// the few below); take the grid under its rule while the core is called
// (ReadNav/ReadNode under the Nav's read lock, EditNav/EditNode under its
// lock, EditPair for two nodes that may live in two Navs); release it; push
// the results (Return*, PushNodeTable). Nothing is pushed and nothing is
// raised while a lock is held: the host may run script code for either, and
// that code may call back into the module, whose locks are not recursive.
//
// Running out of memory inside a method is a std::bad_alloc (the module's one
// policy, engine/growable_array.h); GuardedCall, behind which every method is
// registered, turns it into the script error "out of memory". An edit makes
// room for what it needs before it changes anything, so the grid is left as
// it was.
#pragma once

#include <cstdint>
#include <vector>

#include "graph/nav.h"
#include "graph/nav_lock.h"
#include "script/bridge.h"

/// Requires the type id of each argument in order, from argument 1 on, and
/// gives the host for the reads that follow.
template <typename... Types>
ScriptHost* CheckArgs(ScriptState* state, Types... types) {
    ScriptHost* host = HostOf(state);
    RequireArgTypes(host, types...);
    return host;
}

/// The number argument i (after its type check), truncated toward zero as
/// TruncateToInt32 does.
inline int32_t ArgTruncated(ScriptState* state, int i) { return TruncateToInt32(HostOf(state)->ArgNumber(i)); }

/// An optional number argument i: nil (or absent) gives false and leaves
/// `*value`; anything else must be a number (raising as RequireArgType does).
inline bool ArgOptionalNumber(ScriptState* state, int i, double* value) {
    ScriptHost* host = HostOf(state);
    if (host->TypeOf(i) == TYPE_NIL) return false;
    host->RequireArgType(i, TYPE_NUMBER);
    *value = host->ArgNumber(i);
    return true;
}

/// Runs `read` with the Nav's read lock held and gives what it returns.
template <typename Read>
auto ReadNav(Nav* nav, Read read) {
    NavReadLock lock(nav);
    return read();
}

/// Runs `edit` with the Nav's lock held and gives what it returns.
template <typename Edit>
auto EditNav(Nav* nav, Edit edit) {
    NavLock lock(nav);
    return edit();
}

/// ReadNav on the node's home Nav, `read` given the node.
template <typename Read>
auto ReadNode(const Node* node, Read read) {
    NavReadLock lock(node->home);
    return read(node);
}

/// EditNav on the node's home Nav, `edit` given the node.
template <typename Edit>
auto EditNode(Node* node, Edit edit) {
    NavLock lock(node->home);
    return edit(node);
}

/// Runs `edit` with the locks of both nodes' homes held (one lock when they
/// share a Nav).
template <typename Edit>
auto EditPair(Node* a, Node* b, Edit edit) {
    NavPairLock lock(a->home, b->home);
    return edit();
}

/// A node under its key in a result table.
struct KeyedNode {
    double key;
    Node* node;
};

/// Pushes a new table holding, for each entry of `entries`, the node
/// nodeOf(entry) under the key keyOf(entry, place) (place = 1, 2, ...); one
/// result.
template <typename Entries, typename KeyOf, typename NodeOf>
int PushNodeEntries(ScriptState* state, const Entries& entries, KeyOf keyOf, NodeOf nodeOf) {
    ScriptHost* host = HostOf(state);
    ScriptObject* table = host->NewTable();
    table->Push();
    double place = 1;
    for (const auto& entry : entries) {
        PushNode(state, nodeOf(entry));
        ScriptObject* value = host->ArgObject(-1);
        table->SetIndexed(keyOf(entry, place++), value);
        host->Pop(1);
        value->Release();
    }
    table->Release();
    return 1;
}

/// Pushes a new table holding the nodes under their keys; one result.
inline int PushNodeTable(ScriptState* state, const std::vector<KeyedNode>& entries) {
    return PushNodeEntries(
        state, entries, [](const KeyedNode& entry, double) { return entry.key; },
        [](const KeyedNode& entry) { return entry.node; });
}

/// Pushes a new table holding the nodes of `nodes` (any range of Node*)
/// under the keys 1, 2, ...; one result.
template <typename Nodes>
int PushNodeList(ScriptState* state, const Nodes& nodes) {
    return PushNodeEntries(
        state, nodes, [](Node*, double place) { return place; }, [](Node* node) { return node; });
}

/// A new table holding host vectors of `points` (any range of Vector) under
/// the keys 1, 2, ...; the caller releases it. Nothing is left pushed.
template <typename Points>
ScriptObject* MakeVectorList(ScriptState* state, const Points& points) {
    ScriptObject* table = HostOf(state)->NewTable();
    double key = 1;
    for (const Vector& p : points) {
        ScriptObject* point = MakeVector(state, p.x, p.y, p.z);
        table->SetIndexed(key++, point);
        point->Release();
    }
    return table;
}

/// Pushers for a method's one result; each gives the result count.
inline int ReturnNothing() { return 0; }
inline int ReturnBool(ScriptState* state, bool value) {
    HostOf(state)->PushBool(value);
    return 1;
}
inline int ReturnNumber(ScriptState* state, float value) {
    HostOf(state)->PushNumber(value);
    return 1;
}
inline int ReturnString(ScriptState* state, const char* text) {
    HostOf(state)->PushString(text);
    return 1;
}
inline int ReturnNode(ScriptState* state, Node* node) {
    PushNode(state, node);
    return 1;
}
inline int ReturnVector(ScriptState* state, const Vector& v) {
    PushVector(state, v);
    return 1;
}

/// Raises "METHOD: REASON" (the text cut to 191 bytes); call with no lock held.
[[noreturn]] void RaiseMethodError(ScriptHost* host, const char* method, const char* reason);
