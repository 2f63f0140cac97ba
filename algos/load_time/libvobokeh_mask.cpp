// libvobokeh_mask: needed by the plugin at load time; nothing in it is called.
#include "AlgoMultiCams.h"

extern "C" VOALGO_API const char* VoBokehMask_GetVersion() { return "libvobokeh_mask reference 1.0"; }
