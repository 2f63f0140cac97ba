// libvoalgo_det_seg: needed by the plugin at load time; nothing in it is called.
#include "AlgoMultiCams.h"

extern "C" VOALGO_API const char* VoAlgoDetSeg_GetVersion() { return "libvoalgo_det_seg reference 1.0"; }
