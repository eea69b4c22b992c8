// What a graph file may include: its own layer, the module's engine base and
// the contracts.
#include "engine/growable_array.h"
#include "engine/interfaces.h"
#include "engine/services.h"
#include "graph/nav.h"

int LayerProbeGraphIncludesBelow() { return static_cast<int>(sizeof(Nav) > sizeof(EngineServices)); }
