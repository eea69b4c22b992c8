#include "binding/binding.h"

#include <cstdio>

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

void RaiseMethodError(ScriptHost* host, const char* method, const char* reason) {
    char message[192];
    std::snprintf(message, sizeof message, "%s: %s", method, reason);
    host->RaiseError(message);
    __builtin_unreachable();
}
