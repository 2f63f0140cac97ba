// The plugin's system properties, read once when the library is loaded.
#pragma once

#include <stdint.h>

namespace voalgo2 {

struct PluginProperties {
    int32_t dump;                 // not 0: dump images
    int32_t debugView;            // 1, 2 or 3: a debug view replaces the stages
    int32_t drawRoi;              // not 0: draw focus point, focus area and face
    int32_t liteMode;             // 0 or more forces lite and hot mode; negative: thermal level
    int32_t isSingleCameraDepth;  // with super night, 0 or more sets the single-camera-depth flag
};

const PluginProperties& GetPluginProperties();

}  // namespace voalgo2
