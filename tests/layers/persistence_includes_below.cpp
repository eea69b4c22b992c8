// What a persistence file may include: its own layer, graph/ and engine/.
#include "engine/byte_buffer.h"
#include "graph/nav.h"
#include "persistence/grid_file.h"

int LayerProbePersistenceIncludesBelow() { return static_cast<int>(sizeof(Nav) > 0); }
