// Records of the dual-camera depth library libvophone_capture_depth.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Configuration of one depth instance; relaunched when it changes byte-wise.
struct AlgoDepthLaunchParams {
    void* calibData;  // mCalibrationWU
    int32_t calibLength;  // always 4096
    const char* jsonPath;
    int32_t mainWidth;
    int32_t mainHeight;
    int32_t auxWidth;
    int32_t auxHeight;
    uint8_t isLiteMode;
    uint8_t isHotMode;
    uint8_t isMirroredInput;
    int32_t Scale;
    int32_t FovInfo;
    int32_t enable;  // always 1
    int32_t mainGenerateModel;
    int32_t auxGenerateModel;  // the same value as mainGenerateModel
    void* reserved;
};
static_assert(sizeof(AlgoDepthLaunchParams) == 72, "AlgoDepthLaunchParams layout");
static_assert(offsetof(AlgoDepthLaunchParams, calibLength) == 8, "AlgoDepthLaunchParams layout");
static_assert(offsetof(AlgoDepthLaunchParams, jsonPath) == 16, "AlgoDepthLaunchParams layout");
static_assert(offsetof(AlgoDepthLaunchParams, mainWidth) == 24, "AlgoDepthLaunchParams layout");
static_assert(offsetof(AlgoDepthLaunchParams, auxWidth) == 32, "AlgoDepthLaunchParams layout");
static_assert(offsetof(AlgoDepthLaunchParams, isLiteMode) == 40, "AlgoDepthLaunchParams layout");
static_assert(offsetof(AlgoDepthLaunchParams, isMirroredInput) == 42,
              "AlgoDepthLaunchParams layout");
static_assert(offsetof(AlgoDepthLaunchParams, Scale) == 44, "AlgoDepthLaunchParams layout");
static_assert(offsetof(AlgoDepthLaunchParams, FovInfo) == 48, "AlgoDepthLaunchParams layout");
static_assert(offsetof(AlgoDepthLaunchParams, mainGenerateModel) == 56,
              "AlgoDepthLaunchParams layout");
static_assert(offsetof(AlgoDepthLaunchParams, reserved) == 64, "AlgoDepthLaunchParams layout");
