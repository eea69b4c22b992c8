// What start-up registers: the nav library's functions and the Nav and Node
// method tables, in the order they are registered. Each layer declares its
// script functions in its own *_script.h; the tables name them directly, so a
// missing or misspelt function is a build error. Every function is
// registered behind GuardedCall.
#pragma once

#include <cstddef>
#include <cstdio>
#include <exception>
#include <new>

#include "script/bridge.h"
#include "script/script_api.h"

/// Runs F and turns a C++ exception that leaves it into a script error: the
/// host offers no catch of its own, and an exception reaching it would end
/// the server. Running out of memory (std::bad_alloc, the module's one way
/// of reporting it: engine/growable_array.h) becomes "out of memory"; the
/// method has left its grid as it was. Script errors the host raises are not
/// standard exceptions and pass through untouched. The error is raised after
/// the handler has finished, so the exception is gone first.
template <NativeFunction F>
int GuardedCall(ScriptState* state) {
    char message[160];
    try {
        return F(state);
    } catch (const std::bad_alloc&) {
        std::snprintf(message, sizeof message, "out of memory");
    } catch (const std::exception& e) {
        std::snprintf(message, sizeof message, "%s", e.what());
    }
    HostOf(state)->RaiseError(message);
    return 0;  // not reached: RaiseError does not return
}

struct ScriptMethod {
    const char* name;
    NativeFunction function;
};

struct MethodTable {
    const ScriptMethod* methods;
    std::size_t count;
};

/// nav.Create and nav.Poll, in the order they are set on the library.
extern const MethodTable kNavLibraryTable;
/// The Nav and Node method tables.
extern const MethodTable kNavMethodTable;
extern const MethodTable kNodeMethodTable;
/// The Node metatable's __eq, and the tick hook's function (nav.Poll).
extern const NativeFunction kNodeEqualFunction;
/// The Nav and Node metatables' __tostring.
extern const NativeFunction kNavToStringFunction;
extern const NativeFunction kNodeToStringFunction;
extern const NativeFunction kPollFunction;
