/*
 * Formats and raises a method's script error.
 */
#include "binding/binding.h"

#include <cstdio>

void RaiseMethodError(ScriptHost* host, const char* method, const char* reason) {
    char message[192];
    std::snprintf(message, sizeof message, "%s: %s", method, reason);
    host->RaiseError(message);
    // Reaching this is undefined behaviour, so RaiseError must never return.
    __builtin_unreachable();
}
