// A module file that reaches into the stand-in's collision world.
#include "collision/collision.h"

int LayerProbeModuleIncludesCollision() { return 0; }
