// A layer beside persistence, not below it: grid files may not use the flood.
#include "territory/flood.h"

int LayerProbePersistenceIncludesTerritory() { return 0; }
