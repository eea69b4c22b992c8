// A graph file that reaches up into the path search: graph/ may not see it.
#include "pathfinding/search.h"

int LayerProbeGraphIncludesPathfinding() { return 0; }
