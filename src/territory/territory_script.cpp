// Script side of the territory flood: Flood and GetTerritory.
//
// Flood reads and checks its seed table before it takes the Nav's lock: the
// host may run script code while values are read (an __index function) and
// while positions are pushed (the "Vector" constructor), and such code may
// call back into the module, whose locks are not recursive. Under the lock it
// resets the search fields, takes the seeds up to the first faulty entry (the
// ones taken stay on the frontier, as scripts can see through GetScoreF),
// floods and traces into plain records; it builds the result table only
// after unlocking. Every error is raised once the lock is released and the
// entry list and objects are given back, from a frame holding nothing that
// needs destroying.
//
// Flood raises "Nav:Flood value is not a table.\n" and "Nav:Flood table
// values incorrect, expected (node,number,number).\n" (a node the tracing
// would link while it holds a chain is left out instead, flood.h);
// GetTerritory raises nothing beyond its argument
// checks. Both hold the Nav's lock while they touch nodes, so they wait for a
// running path search of the Nav, and for one step of a running generation.
#include "territory/territory_script.h"

#include <vector>

#include "graph/kdtree.h"
#include "graph/nav.h"
#include "graph/nav_lock.h"
#include "script/bridge.h"
#include "territory/flood.h"

namespace {

const char kNotATable[] = "Nav:Flood value is not a table.\n";
const char kValuesIncorrect[] = "Nav:Flood table values incorrect, expected (node,number,number).\n";

// The seeds of the table argument in the host's entry order, up to the first
// faulty entry; its error text, or null when every entry was good.
const char* ReadSeeds(ScriptHost* host, std::vector<FloodSeed>* seeds) {
    ScriptTableEntries entries = host->ArgTableEntries(2);
    const char* fault = nullptr;
    for (int i = 0; i < entries.count && !fault; ++i) {
        ScriptObject* value = entries.entries[i].value;
        host->PushObject(value);
        if (host->TypeOf(-1) != TYPE_TABLE) {
            host->Pop(1);
            fault = kNotATable;
            break;
        }
        ScriptObject* node = value->GetIndexed(1);
        ScriptObject* empire = value->GetIndexed(2);
        ScriptObject* cost = value->GetIndexed(3);
        if (node->TypeId() != NODE_TYPE_ID || empire->TypeId() != TYPE_NUMBER || cost->TypeId() != TYPE_NUMBER) {
            fault = kValuesIncorrect;
        } else if (Node* seed = static_cast<Node*>(node->ToUserData())) {
            seeds->push_back({seed, static_cast<float>(TruncateToInt32(empire->ToNumber())),
                              static_cast<float>(cost->ToNumber())});
        }
        host->Pop(1);
        node->Release();
        empire->Release();
        cost->Release();
    }
    host->FreeTableEntries(entries);
    return fault;
}

// Pushes the result table: one table of positions per border with its
// "empireID".
void PushBorders(ScriptState* state, const std::vector<BorderLine>& borders) {
    ScriptHost* host = HostOf(state);
    ScriptObject* result = host->NewTable();
    result->Push();
    double index = 1;
    for (const BorderLine& border : borders) {
        ScriptObject* line = host->NewTable();
        double key = 1;
        for (const Vector& position : border.positions) {
            PushVector(state, position);
            ScriptObject* vector = host->ArgObject(-1);
            line->SetIndexed(key++, vector);
            host->Pop(1);
            vector->Release();
        }
        line->SetField("empireID", static_cast<double>(border.empireID));
        result->SetIndexed(index++, line);
        line->Release();
    }
    result->Release();
}

// Flood's work; the error text to raise, or null once the result is pushed.
const char* Flood(ScriptState* state, Nav* nav) {
    std::vector<FloodSeed> seeds;
    const char* fault = ReadSeeds(HostOf(state), &seeds);
    std::vector<BorderLine> borders;
    {
        NavLock lock(nav);
        BeginFlood(nav);
        bool taken = false;
        for (const FloodSeed& seed : seeds) taken = AddFloodSeed(nav, seed) || taken;
        if (fault) return fault;
        if (taken) FloodTerritory(nav, &borders);
    }
    PushBorders(state, borders);
    return nullptr;
}

}  // namespace

int NavMethod_Flood(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    RequireArgTypes(host, NAV_TYPE_ID, TYPE_TABLE);
    // The Nav before the entries, so that "Invalid Nav" leaves no entry list behind.
    Nav* nav = ArgNav(state);
    if (const char* error = Flood(state, nav)) host->RaiseError(error);
    return 1;
}

int NavMethod_GetTerritory(ScriptState* state) {
    ScriptHost* host = HostOf(state);
    RequireArgTypes(host, NAV_TYPE_ID, TYPE_VECTOR);
    Nav* nav = ArgNav(state);
    const Vector position = ArgVector(state, 2);
    int32_t empire = 0;
    {
        // Under the lock: a path search on a worker may be resetting the fields.
        NavLock lock(nav);
        if (const Node* closest = ClosestNode(nav, position)) empire = TruncateToInt32(VisibleScoreF(closest));
    }
    host->PushInteger(empire);
    return 1;
}
