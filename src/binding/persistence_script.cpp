// Nav:Save and Nav:Load. Neither raises beyond its argument checks; each
// reports one boolean. The work, locking included, is in grid_file.cpp.
#include "binding/persistence_script.h"

#include "binding/binding.h"
#include "persistence/grid_file.h"

namespace {

// Both methods: check and read (Nav, name), run `operation`, push its success.
int RunGridFileMethod(ScriptState* state, Status (*operation)(Nav*, const char*, std::size_t)) {
    ScriptHost* host = CheckArgs(state, NAV_TYPE_ID, TYPE_STRING);
    Nav* nav = ArgNav(state);
    int length = 0;
    const char* name = host->ArgString(2, &length);
    const Status status = operation(nav, name, length > 0 ? static_cast<std::size_t>(length) : 0);
    return ReturnBool(state, status == Status::kOk);
}

}  // namespace

int NavMethod_Save(ScriptState* state) { return RunGridFileMethod(state, &SaveGrid); }

int NavMethod_Load(ScriptState* state) { return RunGridFileMethod(state, &LoadGrid); }
