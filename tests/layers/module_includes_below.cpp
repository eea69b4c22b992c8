// What a module file may include: every layer of the module and the
// contracts, the engine base library's declarations among them.
#include "binding/binding_context.h"
#include "binding/nav_script.h"
#include "engine/base.h"
#include "jobs/jobs.h"
#include "module/registration.h"
#include "script/bridge.h"
#include "script/script_api.h"
#include "territory/flood.h"

int LayerProbeModuleIncludesBelow() { return static_cast<int>(sizeof(BindingContext) > 0); }
