// libvoalgo_depth: needed by the plugin at load time; nothing in it is called.
#include "AlgoMultiCams.h"

extern "C" VOALGO_API const char* VoAlgoDepth_GetVersion() { return "libvoalgo_depth reference 1.0"; }
