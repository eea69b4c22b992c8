// A module file that reaches into the stand-in's base library.
#include "base/base_host.h"

int LayerProbeModuleIncludesBaseHost() { return 0; }
