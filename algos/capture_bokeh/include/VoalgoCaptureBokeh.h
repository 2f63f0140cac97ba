// Records of the dual-camera bokeh library libvophone_capture_bokeh.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Configuration of one bokeh instance; relaunched when it changes byte-wise.
struct AlgoBokehLaunchParams {
    const char* jsonPath;
    int32_t mainWidth;
    int32_t mainHeight;
    uint8_t isLiteMode;
    uint8_t isHotMode;
    int32_t Scale;
    int32_t zoomRatio;
    int32_t reserved0;
    void* reserved;
};
static_assert(sizeof(AlgoBokehLaunchParams) == 40, "AlgoBokehLaunchParams layout");
static_assert(offsetof(AlgoBokehLaunchParams, mainWidth) == 8, "AlgoBokehLaunchParams layout");
static_assert(offsetof(AlgoBokehLaunchParams, isLiteMode) == 16, "AlgoBokehLaunchParams layout");
static_assert(offsetof(AlgoBokehLaunchParams, isHotMode) == 17, "AlgoBokehLaunchParams layout");
static_assert(offsetof(AlgoBokehLaunchParams, Scale) == 20, "AlgoBokehLaunchParams layout");
static_assert(offsetof(AlgoBokehLaunchParams, zoomRatio) == 24, "AlgoBokehLaunchParams layout");
static_assert(offsetof(AlgoBokehLaunchParams, reserved) == 32, "AlgoBokehLaunchParams layout");
