// Script side of the territory flood: Flood and GetTerritory.
//
// Flood reads and checks its seed table before it takes the Nav's lock: the
// host may run script code while values are read (an __index function) and
// while positions are pushed (the "Vector" constructor), and such code may
// call back into the module, whose locks are not recursive. Under the lock it
// takes the seeds up to the first faulty entry into a flood state of its own,
// floods and traces into plain records, and writes the scores scripts read
// on the nodes; after a faulty entry it writes those of the seeds taken
// (they stay on the frontier, as scripts can see through GetScoreF) and
// floods nothing. It builds the result table only after unlocking. Every error of its own is raised once the lock is released
// and the entry list and objects are given back, from a frame holding nothing
// that needs destroying.
//
// Script code run by a read or a push may raise too, in the middle of the
// work. That error unwinds through these frames (the host raises as a C++
// exception does, as the stand-in's LuaJIT does), so everything taken from
// the host is held by a guard that gives it back on the way out: the entry
// list and every object obtained. (Giving back takes and puts back registry
// slots only; nothing is popped then, as the error value is on top.)
//
// Flood raises "Nav:Flood value is not a table.\n" and "Nav:Flood table
// values incorrect, expected (node,number,number).\n", each followed by the
// faulty entry's index, "(entry 3)", counting the entries from 1 in the order
// they are read (keys 1..n first, so a list's index is its key). A node the
// tracing would link while it holds a chain is left out instead (flood.h).
// GetTerritory raises nothing beyond its argument checks. Both hold the
// Nav's lock while they touch nodes, so they wait for a running path search
// of the Nav, and for one step of a running generation.
#include "binding/territory_script.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "binding/binding.h"
#include "graph/kdtree.h"
#include "graph/scores.h"
#include "territory/flood.h"

namespace {

const char kNotATable[] = "Nav:Flood value is not a table.\n";
const char kValuesIncorrect[] = "Nav:Flood table values incorrect, expected (node,number,number).\n";

// An error text with room for the entry's index after it.
struct FloodError {
    char text[sizeof kValuesIncorrect + 32] = {};
    bool Set() const { return text[0] != 0; }
};

// The host's entry list, given back when the guard goes.
class EntryListGuard {
public:
    EntryListGuard(ScriptHost* host, ScriptTableEntries entries) : host_(host), entries_(entries) {}
    ~EntryListGuard() { host_->FreeTableEntries(entries_); }
    EntryListGuard(const EntryListGuard&) = delete;
    EntryListGuard& operator=(const EntryListGuard&) = delete;
    const ScriptTableEntries& operator*() const { return entries_; }

private:
    ScriptHost* host_;
    ScriptTableEntries entries_;
};

// One object from the host, released when the guard goes.
class ObjectGuard {
public:
    explicit ObjectGuard(ScriptObject* object) : object_(object) {}
    ~ObjectGuard() {
        if (object_) object_->Release();
    }
    ObjectGuard(const ObjectGuard&) = delete;
    ObjectGuard& operator=(const ObjectGuard&) = delete;
    ScriptObject* operator->() const { return object_; }
    ScriptObject* get() const { return object_; }

private:
    ScriptObject* object_;
};

// The seeds of the table argument in the host's entry order, up to the first
// faulty entry, whose error (with its index) goes to `fault`.
void ReadSeeds(ScriptHost* host, std::vector<FloodSeed>* seeds, FloodError* fault) {
    const EntryListGuard entries(host, host->ArgTableEntries(2));
    for (int i = 0; i < (*entries).count; ++i) {
        ScriptObject* value = (*entries).entries[i].value;
        // Popped at once: nothing below needs it on the stack, and no value
        // may be popped while an error unwinds (the interpreter's error value
        // is on top then).
        host->PushObject(value);
        const bool table = host->TypeOf(-1) == TYPE_TABLE;
        host->Pop(1);
        const char* text = nullptr;
        if (!table) {
            text = kNotATable;
        } else {
            const ObjectGuard node(value->GetIndexed(1));
            const ObjectGuard empire(value->GetIndexed(2));
            const ObjectGuard cost(value->GetIndexed(3));
            if (node->TypeId() != NODE_TYPE_ID || empire->TypeId() != TYPE_NUMBER || cost->TypeId() != TYPE_NUMBER) {
                text = kValuesIncorrect;
            } else if (Node* seed = static_cast<Node*>(node->ToUserData())) {
                seeds->push_back({seed, static_cast<float>(TruncateToInt32(empire->ToNumber())),
                                  static_cast<float>(cost->ToNumber())});
            }
        }
        if (text) {
            std::snprintf(fault->text, sizeof fault->text, "%s(entry %d)", text, i + 1);
            return;
        }
    }
}

// Pushes the result table: one table of positions per border with its
// "empireID".
void PushBorders(ScriptState* state, const std::vector<BorderLine>& borders) {
    ScriptHost* host = HostOf(state);
    const ObjectGuard result(host->NewTable());
    result->Push();
    double index = 1;
    for (const BorderLine& border : borders) {
        const ObjectGuard line(host->NewTable());
        double key = 1;
        for (const Vector& position : border.positions) {
            PushVector(state, position);
            const ObjectGuard vector(host->ArgObject(-1));
            host->Pop(1);
            line->SetIndexed(key++, vector.get());
        }
        line->SetField("empireID", static_cast<double>(border.empireID));
        result->SetIndexed(index++, line.get());
    }
}

// Flood's work: the result pushed, or the error to raise in `fault`.
void Flood(ScriptState* state, Nav* nav, FloodError* fault) {
    const uint64_t order = NextScoreOrder(nav);
    std::vector<FloodSeed> seeds;
    ReadSeeds(HostOf(state), &seeds, fault);
    std::vector<BorderLine> borders;
    {
        // The flood only reads the grid: its claims live in its own state
        // and reach the nodes' scores as one hand-over at the end, so it
        // runs beside path searches of the grid.
        NavReadLock lock(nav);
        const KeptFloodState flood;
        BeginFlood(nav, flood.get());
        bool taken = false;
        for (const FloodSeed& seed : seeds) taken = AddFloodSeed(flood.get(), seed) || taken;
        if (taken && !fault->Set()) FloodTerritory(flood.get(), &borders);
        WriteFloodScores(nav, *flood, order);
        if (fault->Set()) return;
    }
    PushBorders(state, borders);
}

}  // namespace

int NavMethod_Flood(ScriptState* state) {
    ScriptHost* host = CheckArgs(state, NAV_TYPE_ID, TYPE_TABLE);
    // The Nav before the entries, so that "Invalid Nav" leaves no entry list behind.
    Nav* nav = ArgNav(state);
    FloodError fault;
    Flood(state, nav, &fault);
    if (fault.Set()) host->RaiseError(fault.text);
    return 1;
}

int NavMethod_GetTerritory(ScriptState* state) {
    ScriptHost* host = CheckArgs(state, NAV_TYPE_ID, TYPE_VECTOR);
    Nav* nav = ArgNav(state);
    const Vector position = ArgVector(state, 2);
    const int32_t empire = ReadNav(nav, [nav, &position] {
        const Node* closest = ClosestNode(nav, position);
        return closest ? TruncateToInt32(VisibleScoreF(closest)) : 0;
    });
    host->PushInteger(empire);
    return 1;
}
